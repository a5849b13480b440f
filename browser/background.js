// Download with Kavio: a context-menu entry on links, videos and pages, and
// the toolbar button for the page shown. Each hands one address to Kavio
// through its native host (kavio-browser-host), which answers {"ok": true}
// or {"ok": false, "error": "..."}; the button's badge and title tell the
// outcome. One source for Chromium and Firefox: both offer the chrome
// namespace with promises.

const api = globalThis.browser ?? globalThis.chrome;

const HOST = "example.quillmere.kavio";
const MENU = "kavio-download";

function isWebAddress(text) {
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

// The address a menu click names: the link, else the video's own address
// (a blob: or data: video has none to fetch, so its page is taken), else the page.
function addressOfClick(info, tab) {
  return [info.linkUrl, info.srcUrl, info.pageUrl, tab?.url].find(isWebAddress);
}

async function tell(tabId, reply) {
  const ok = reply.ok === true;
  const details = tabId === undefined ? {} : { tabId };
  await api.action.setBadgeText({ ...details, text: ok ? "" : "!" });
  await api.action.setTitle({
    ...details,
    title: ok ? "Sent to Kavio" : `Kavio: ${reply.error ?? "no answer"}`,
  });
}

// Hands the address over; resolves to Kavio's reply (also to tests).
async function handOver(address, tabId) {
  let reply;
  if (!address) {
    reply = { ok: false, error: "not an http or https address" };
  } else {
    try {
      reply = (await api.runtime.sendNativeMessage(HOST, { addresses: [address] })) ?? {};
    } catch (error) {
      reply = { ok: false, error: String(error?.message ?? error) };
    }
  }
  await tell(tabId, reply);
  return reply;
}

function onMenuClicked(info, tab) {
  if (info.menuItemId !== MENU)
    return Promise.resolve(undefined);
  return handOver(addressOfClick(info, tab), tab?.id);
}

function onActionClicked(tab) {
  return handOver(isWebAddress(tab?.url) ? tab.url : undefined, tab?.id);
}

api.runtime.onInstalled.addListener(() => {
  api.contextMenus.create({ id: MENU, title: "Download with Kavio", contexts: ["link", "video", "page"] });
});
api.contextMenus.onClicked.addListener(onMenuClicked);
api.action.onClicked.addListener(onActionClicked);

// What the browser test calls in place of a click on a menu of the browser's own.
globalThis.kavio = { onMenuClicked, onActionClicked, MENU };
