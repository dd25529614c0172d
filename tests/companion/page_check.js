// The companion's page in headless Chromium (playwright-core): the two
// simulated devices with their batteries, the live picture of a game's
// kicks, the rifle kick button, the assignment to vest and its save.
// Prints one JSON line of what it saw; the Python side checks the rest
// (the bytes the devices received, ListChannels, the saved file).
// Usage: node page_check.js URL SCREENSHOT
"use strict";
const {chromium} = require("playwright-core");
const {execFileSync} = require("child_process");

function chromiumPath() {
  if (process.env.KESTRABAR_CHROMIUM) return process.env.KESTRABAR_CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"])
      .toString().trim();
}

async function main() {
  const [url, screenshot] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"]
  });
  const seen = {};
  try {
    const page = await browser.newPage({viewport: {width: 1000, height: 1100}});
    const errors = [];
    page.on("pageerror", error => errors.push(String(error)));
    await page.goto(url);
    const row = name => page.locator(`#devices tr[data-device="${name}"]`);
    for (const name of ["KestrabarVR 0001", "KestrabarVR 0002"]) {
      await row(name).locator(".battery", {hasText: "%"}).waitFor();
      seen[name] = {battery: await row(name).locator(".battery").textContent(),
                    linked: await row(name).locator(".linked").textContent()};
    }
    // The game kicked just before: the picture of each rifle device shows it.
    await page.waitForFunction(() => [...document.querySelectorAll("#pictures canvas")]
        .every(canvas => Number(canvas.dataset.kicks || 0) > 0));
    seen.kicks = await page.$$eval("#pictures canvas", list => list.map(c => Number(c.dataset.kicks)));
    seen.games = await page.locator("#games li[data-game]").count();
    await page.click('button[data-action="kick"][data-channel="1"]');
    await row("KestrabarVR 0001").locator("select.channel").selectOption("vest");
    await page.waitForFunction(async () => {
      const state = await (await fetch("/api/state")).json();
      return state.ListChannels.channels.vest.some(d => d.name === "KestrabarVR 0001");
    });
    await page.click("#save");
    await page.locator("#saved", {hasText: "saved"}).waitFor();
    seen.saved = await page.locator("#saved").textContent();
    // The cookie kept the token: the page without it in the URL still works.
    await page.goto(url.split("?")[0]);
    await row("KestrabarVR 0002").waitFor();
    await page.waitForFunction(() => document.body.dataset.live === "yes");
    seen.live_without_token_in_url = true;
    await page.screenshot({path: screenshot, fullPage: true});
    seen.errors = errors;
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(seen));
}

main().catch(error => {
  console.error(error);
  process.exit(1);
});
