// Kavio's remote page in Debian's Chromium (on the display Xvfb gives),
// driven by puppeteer-core: at a desk's width, log in, add two addresses
// pasted together, watch them finish, then add a slow one, stop it, and
// delete a finished row with its file; at a phone's width (and the dark
// preference), log in anew and see the same list without scrolling
// sideways. Prints one line a step; screenshots of both widths.
//
//   node remote_page.mjs BASE PASSWORD QUICK1 QUICK2 SLOW SHOT_PREFIX
import puppeteer from "puppeteer-core";

const [base, password, quick1, quick2, slow, shots] = process.argv.slice(2);
const step = (text) => console.log(text);

const browser = await puppeteer.launch({
  executablePath: "/usr/bin/chromium",
  headless: false,
  args: ["--no-sandbox", "--no-first-run", "--no-default-browser-check", "--window-size=1280,900"],
});

async function logIn(page) {
  await page.goto(base + "/");
  await page.waitForSelector("#password", { visible: true });
  await page.type("#password", "wrong");
  await page.click("#loginForm button");
  await page.waitForFunction(() => document.querySelector("#loginError").textContent.includes("wrong password"));
  step("a wrong password is refused");
  await page.$eval("#password", (input) => { input.value = ""; });
  await page.type("#password", password);
  await page.click("#loginForm button");
  await page.waitForSelector("#app", { visible: true });
  step("logged in");
}

const rowState = (page, name) =>
  page.evaluate((name) => {
    for (const row of document.querySelectorAll("#downloads .row"))
      if (row.querySelector(".name").textContent === name) return row.dataset.state;
    return "none";
  }, name);

async function waitState(page, name, state) {
  await page.waitForFunction((name, state) => {
    for (const row of document.querySelectorAll("#downloads .row"))
      if (row.querySelector(".name").textContent === name) return row.dataset.state === state;
    return state === "none";
  }, { timeout: 60000 }, name, state);
  step(`${name} ${state}`);
}

async function rowButton(page, name, which) {
  const rows = await page.$$("#downloads .row");
  for (const row of rows) {
    if ((await row.$eval(".name", (e) => e.textContent)) === name) return row.$(which);
  }
  throw new Error(`no row ${name}`);
}

try {
  const desk = await browser.newPage();
  await desk.setViewport({ width: 1280, height: 900 });
  // Both questions of a delete: yes, and yes to the files.
  desk.on("dialog", (dialog) => dialog.accept());
  await logIn(desk);

  await desk.type("#addresses", `${quick1}\n${quick2}`);
  await desk.click("#addForm button[type=submit]");
  await desk.waitForFunction(() => document.querySelectorAll("#downloads .row").length === 2);
  const names = await desk.$$eval("#downloads .row .name", (all) => all.map((e) => e.textContent));
  step(`added ${names.join(" ")}`);
  for (const name of names) await waitState(desk, name, "downloaded");

  await desk.type("#addresses", slow);
  await desk.click("#addForm button[type=submit]");
  await desk.waitForFunction(() => document.querySelectorAll("#downloads .row").length === 3);
  const slowName = await desk.$eval("#downloads .row:last-child .name", (e) => e.textContent);
  await waitState(desk, slowName, "downloading");
  await (await rowButton(desk, slowName, ".stop")).click();
  await waitState(desk, slowName, "stopped");

  await (await rowButton(desk, names[0], ".delete")).click();
  await waitState(desk, names[0], "none");
  await desk.screenshot({ path: `${shots}-desk.png` });
  step("desk screenshot");

  const context = await browser.createBrowserContext();
  const phone = await context.newPage();
  await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await phone.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  await logIn(phone);
  await phone.waitForFunction(() => document.querySelectorAll("#downloads .row").length === 2);
  step(`phone sees ${await rowState(phone, names[1])} and ${await rowState(phone, slowName)}`);
  const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  step(overflow <= 0 ? "no sideways scrolling" : `scrolls sideways by ${overflow}px`);
  const ground = await phone.evaluate(() => getComputedStyle(document.body).backgroundColor);
  step(`dark ground ${ground}`);
  await phone.screenshot({ path: `${shots}-phone.png`, fullPage: true });
  step("phone screenshot");
} catch (error) {
  console.log(`failed: ${error.message}`);
  process.exitCode = 1;
} finally {
  await browser.close();
}
