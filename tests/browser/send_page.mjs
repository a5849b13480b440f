// Starts Debian's Chromium with Kavio's extension loaded (headful: an
// extension's service worker does not run headless), opens a local page and
// hands its link and then the page itself to Kavio through the extension, as
// its context-menu entry and its toolbar button do. Prints one line of JSON
// per step.
//
//   node send_page.mjs EXTENSION_DIR USER_DATA_DIR PAGE_URL
import { chromium } from "playwright-core";

const [extension, userData, pageUrl] = process.argv.slice(2);
const say = (what, value) => console.log(JSON.stringify({ what, value }));

const context = await chromium.launchPersistentContext(userData, {
  executablePath: "/usr/bin/chromium",
  headless: false,
  ignoreDefaultArgs: ["--disable-extensions"],
  args: [
    `--disable-extensions-except=${extension}`,
    `--load-extension=${extension}`,
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--no-proxy-server",
  ],
});
try {
  const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent("serviceworker", { timeout: 30000 }));
  say("extension", new URL(worker.url()).host);

  const page = await context.newPage();
  await page.goto(pageUrl);
  const link = await page.$eval("a", (a) => a.href);

  // The entry is made when the extension is installed.
  const menu = await worker.evaluate(async () => {
    for (let i = 0; i < 100; ++i) {
      try {
        await chrome.contextMenus.update(kavio.MENU, {});
        return true;
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
    return false;
  });
  say("menu", menu);

  const click = (name, info, url) =>
    worker.evaluate(
      async ([name, info, url]) => {
        const [tab] = await chrome.tabs.query({ active: true, lastFocusedWindow: true });
        const shown = { id: tab.id, url };
        return name === "menu" ? kavio.onMenuClicked({ menuItemId: kavio.MENU, ...info }, shown)
                               : kavio.onActionClicked(shown);
      },
      [name, info, url],
    );
  say("link", await click("menu", { linkUrl: link, pageUrl }, pageUrl));
  say("page", await click("button", {}, pageUrl));
  say("not web", await click("button", {}, "chrome://version/"));
} finally {
  await context.close();
}
