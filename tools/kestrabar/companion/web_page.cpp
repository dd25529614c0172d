/*
 * Holds the companion's whole page as three fixed texts: the HTML, its script and its style. The
 * browser loads the HTML, which asks for the other two by path; the script then polls the state as
 * JSON and sends each button or choice back as a POST. Nothing is filled in on the C++ side, so
 * whatever differs between runs arrives through the polled state. The texts are tied together by
 * ids, classes and data attributes, so a name changed in one must be changed in the others. The
 * script adds no token to its requests and relies on the browser sending the cookie.
 */
#include "companion/web_page.h"

namespace kestrabar {

// The skeleton the script fills: it finds the empty table bodies, lists and `pictures` by their
// ids. `defer` makes the script run after the body is parsed; without it the lookups of `save` and
// `quit` at its top level would find null and stop it before the first poll. The five headings of
// the devices table stand in the order in which `deviceRow` appends its cells, the last one,
// unnamed, being for the Test button. "connecting" stays until the first poll succeeds or fails.
// The doctype follows the opening bracket directly, so no blank line comes before it.
const char* const kPageHtml = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>KestrabarVR companion</title>
<link rel="stylesheet" href="/page.css">
<script src="/page.js" defer></script>
</head>
<body>
<header>
  <h1>KestrabarVR companion</h1>
  <p id="state">connecting&hellip;</p>
  <p id="reason"></p>
  <button id="quit" type="button">Quit the companion</button>
</header>
<main>
<section>
  <h2>Devices</h2>
  <table id="devices">
    <thead><tr><th>Device</th><th>Link</th><th>Battery</th><th>Channel</th><th></th></tr></thead>
    <tbody></tbody>
  </table>
  <p><button id="save" type="button">Save as Channels.txt</button> <span id="saved"></span></p>
</section>
<section>
  <h2>Test a channel</h2>
  <table id="tests"><tbody></tbody></table>
</section>
<section>
  <h2>Last 10 seconds</h2>
  <div id="pictures"></div>
</section>
<section>
  <h2>Games</h2>
  <ul id="games"></ul>
</section>
<section>
  <h2>Events</h2>
  <ol id="events"></ol>
</section>
</main>
</body>
</html>
)html";

// `refresh` sets its next timer only after an answer or an error, so polls never overlap and a
// failed one is tried again. `eventCount` goes out with each poll, so only new events come back.
// `dataset.pending` keeps a poll from undoing a channel choice still being sent. `WINDOW_S` must
// match `Activity::kWindow`. In `draw`, a canvas 600 wide puts 4 s ago at x 360; a 1000 ms rumble
// from there ends at 420, or at 390 if another rumble came 3.5 s ago. A rumble of power 0 draws
// nothing but still ends the one before.
const char* const kPageScript = R"js("use strict";
const CHANNELS = ["rifleButt", "rifleBolt", "pistol1", "pistol2", "other", "vest"];
const TEST_CHANNELS = [["all", 0], ["rifle", 1], ["rifleButt", 2], ["rifleBolt", 3],
                       ["pistol1", 4], ["pistol2", 5], ["other", 6], ["vest", 7]];
const WINDOW_S = 10;
let eventCount = 0;

function element(tag, attributes, text) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

async function post(path, body) {
  const response = await fetch(path, {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify(body || {})
  });
  const answer = await response.json();
  return {ok: response.ok, text: answer.done || answer.error};
}

function buildTests() {
  const body = document.querySelector("#tests tbody");
  for (const [name, id] of TEST_CHANNELS) {
    const row = element("tr");
    row.appendChild(element("th", {}, name));
    for (const action of ["kick", "rumble", "shot"]) {
      const cell = element("td");
      const button = element("button", {type: "button", "data-action": action,
                                         "data-channel": String(id)}, action);
      button.addEventListener("click", () => post("/api/test", {action: action, channel: id}));
      cell.appendChild(button);
      row.appendChild(cell);
    }
    body.appendChild(row);
  }
}

function deviceRow(device) {
  const row = element("tr", {"data-device": device.name});
  row.appendChild(element("td", {class: "name"}, device.name));
  row.appendChild(element("td", {class: "linked"}, ""));
  row.appendChild(element("td", {class: "battery"}, ""));
  const select = element("select", {class: "channel"});
  select.appendChild(element("option", {value: "none"}, "none"));
  for (const key of CHANNELS) select.appendChild(element("option", {value: key}, key));
  select.addEventListener("change", async () => {
    select.dataset.pending = select.value;
    await post("/api/assign", {device: device.name, channel: select.value});
    delete select.dataset.pending;
  });
  const cell = element("td");
  cell.appendChild(select);
  row.appendChild(cell);
  const testCell = element("td");
  const test = element("button", {type: "button", class: "test-device"}, "Test");
  test.addEventListener("click", () => post("/api/test", {action: "device", device: device.name}));
  testCell.appendChild(test);
  row.appendChild(testCell);
  return row;
}

function showDevices(devices) {
  const body = document.querySelector("#devices tbody");
  const seen = new Set();
  for (const device of devices) {
    seen.add(device.name);
    let row = body.querySelector(`tr[data-device="${CSS.escape(device.name)}"]`);
    if (!row) body.appendChild(row = deviceRow(device));
    row.querySelector(".linked").textContent = device.linked ? "linked" : "not linked";
    row.querySelector(".battery").textContent =
        device.battery_read ? device.battery + " %" : "not read yet";
    const select = row.querySelector(".channel");
    if (!select.dataset.pending && document.activeElement !== select) {
      select.value = device.channels.length ? device.channels[0] : "none";
    }
  }
  for (const row of [...body.querySelectorAll("tr")]) {
    if (!seen.has(row.dataset.device)) row.remove();
  }
}

function draw(canvas, commands) {
  const context = canvas.getContext("2d");
  const width = canvas.width, height = canvas.height;
  context.clearRect(0, 0, width, height);
  context.fillStyle = "#f4f6f8";
  context.fillRect(0, 0, width, height);
  const x = ago => width * (1 - ago / WINDOW_S);
  const y = power => height - 2 - (height - 4) * power / 255;
  let kicks = 0, rumbles = 0;
  const sorted = [...commands].sort((a, b) => b.ago - a.ago);
  sorted.forEach((command, i) => {
    if (command.kind === 0) {
      if (command.power === 0) return;
      kicks++;
      context.strokeStyle = "#c0392b";
      context.lineWidth = 2;
      context.beginPath();
      context.moveTo(x(command.ago), height);
      context.lineTo(x(command.ago), y(command.power));
      context.stroke();
    } else if (command.power > 0) {
      rumbles++;
      // Until its own end, the next rumble, or now.
      let end = command.ms > 0 ? command.ago - command.ms / 1000 : 0;
      for (const later of sorted.slice(i + 1)) {
        if (later.kind === 1) { end = Math.max(end, later.ago); break; }
      }
      end = Math.max(end, 0);
      context.fillStyle = "rgba(41, 128, 185, 0.6)";
      context.fillRect(x(command.ago), y(command.power), x(end) - x(command.ago),
                       height - y(command.power));
    }
  });
  canvas.dataset.kicks = String(kicks);
  canvas.dataset.rumbles = String(rumbles);
}

function showPictures(devices, activity) {
  const box = document.getElementById("pictures");
  for (const device of devices) {
    let figure = box.querySelector(`figure[data-device="${CSS.escape(device.name)}"]`);
    if (!figure) {
      figure = element("figure", {"data-device": device.name});
      figure.appendChild(element("figcaption", {}, device.name));
      figure.appendChild(element("canvas", {width: "600", height: "60",
                                            "data-device": device.name}));
      box.appendChild(figure);
    }
    draw(figure.querySelector("canvas"), activity[device.name] || []);
  }
}

function showGames(games) {
  const list = document.getElementById("games");
  list.replaceChildren();
  if (!games.length) list.appendChild(element("li", {}, "no game has connected"));
  for (const game of games) {
    const item = element("li", {"data-game": String(game.number)},
        `game ${game.number} (process ${game.process}): ` +
        `${game.connected ? "connected" : "left"}, ${game.messages} commands`);
    const recent = element("ul", {class: "recent"});
    for (const text of game.recent.slice(-5)) recent.appendChild(element("li", {}, text));
    item.appendChild(recent);
    list.appendChild(item);
  }
}

function showEvents(events, count) {
  const list = document.getElementById("events");
  for (const text of events) list.prepend(element("li", {}, text));
  while (list.children.length > 100) list.lastChild.remove();
  eventCount = count;
}

async function refresh() {
  try {
    const response = await fetch("/api/state?events=" + eventCount);
    if (!response.ok) throw new Error("the companion answered " + response.status);
    const state = await response.json();
    document.getElementById("state").textContent = "State: " + state.state;
    document.getElementById("reason").textContent = state.reason;
    document.getElementById("save").disabled = !state.can_save;
    showDevices(state.devices);
    showPictures(state.devices, state.activity);
    showGames(state.games);
    showEvents(state.events, state.event_count);
    document.body.dataset.live = "yes";
  } catch (error) {
    document.getElementById("state").textContent = "The companion does not answer: " + error.message;
    document.body.dataset.live = "no";
  }
  setTimeout(refresh, 100);
}

document.getElementById("save").addEventListener("click", async () => {
  const answer = await post("/api/save");
  document.getElementById("saved").textContent = answer.text;
});
document.getElementById("quit").addEventListener("click", () => post("/api/quit"));
buildTests();
refresh();
)js";

// Only looks are set here; the size of each canvas comes from the attributes the script gives it,
// 600 by 60, since a width set in CSS would stretch the drawing instead of widening it. The row
// stripes use the same colour as the background that `draw` paints, and they follow the rows by
// position, so they stay even when a device's row is removed. The event list scrolls within 12em,
// and as the script puts new events first, the latest are at its top. The classes `linked`,
// `battery` and `channel` have no rule: the script uses them to find cells.
const char* const kPageStyle = R"css(body { font-family: sans-serif; margin: 1.5em; color: #222; }
header { display: flex; gap: 1.5em; align-items: baseline; flex-wrap: wrap; }
h1 { font-size: 1.4em; margin: 0; }
h2 { font-size: 1.1em; margin: 1.2em 0 0.4em; }
table { border-collapse: collapse; }
td, th { padding: 0.2em 0.6em; text-align: left; }
#devices tbody tr:nth-child(odd) { background: #f4f6f8; }
figure { margin: 0.3em 0; }
figcaption { font-size: 0.85em; }
canvas { border: 1px solid #ccd; }
#events { max-height: 12em; overflow: auto; font-family: monospace; font-size: 0.85em; }
.recent { font-family: monospace; font-size: 0.85em; }
#reason { color: #a04000; }
)css";

}  // namespace kestrabar
