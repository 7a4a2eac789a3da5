// The window's page: fields, buttons, the event stream and the dialogs. Every operation runs in
// the server; this page sends a button's page fields with the click, shows what the operation
// reports, and answers its questions.
"use strict";

const $ = (id) => document.getElementById(id);
const PAGES = ["CPrealsun", "CPdx", "Cset", "TabSheet1", "TabSheet2"];
const MIN_W = 805, MIN_H = 436, COLUMN_W = 204;

const ui = {
  last: 0,            // the last event seen
  lv: -1,             // the labels' version seen
  busy: false,
  outcome: "idle",
  runningMs: 0,
  runningAt: 0,       // performance.now() when runningMs was read
  actions: {},        // control -> provided
  dialogs: [],        // waiting dialogs, first shown
  shown: null,        // the dialog on screen
  answered: new Set(),
  geometry: { left: 100, top: 4, width: 805, height: 436, columns: 3 },
  pageFields: {},     // last field values from the server, by page
};

// ---- Requests ----------------------------------------------------------------------------------

async function getJson(url) {
  const r = await fetch(url, { credentials: "same-origin", cache: "no-store" });
  if (!r.ok) throw new Error("HTTP " + r.status);
  return r.json();
}

async function post(url, fields) {
  const body = new URLSearchParams(fields);
  const r = await fetch(url, { method: "POST", body, credentials: "same-origin" });
  let json = {};
  try { json = await r.json(); } catch (e) { /* an empty answer */ }
  return { status: r.status, json };
}

// ---- Fields ------------------------------------------------------------------------------------

function setField(id, value) {
  const el = $(id);
  if (!el) return;
  if (id === "CmakeDateMode") {
    for (const r of el.querySelectorAll("input[type=radio]")) r.checked = Number(r.value) === value;
  } else if (el.type === "checkbox") {
    el.checked = !!value;
  } else if (el.tagName === "SELECT" && Array.isArray(value)) {
    el.replaceChildren(...value.map((v) => new Option(v, v)));
  } else if (el.tagName === "INPUT" || el.tagName === "TEXTAREA") {
    if (!Array.isArray(value)) el.value = value;
  } else if (!Array.isArray(value)) {
    el.textContent = value;  // a label: output, span
  }
}

function showPages(pages) {
  if (!pages) return;
  ui.pageFields = pages;
  for (const [id, value] of Object.entries(pages.rs || {})) setField(id, value);
  const item = pages.item || {};
  if ("Citem" in item) fillItems(item.Citem);
  if ("TFitemCaption" in item) $("TFitemCaption").textContent = item.TFitemCaption;
  if ("TFitemVisible" in item) showItemWindow(item.TFitemVisible);
}

// The fields a click on `button` sends: every field of its page, and the checked departments.
function fieldsOf(button) {
  const fields = { control: button.id };
  const page = button.closest(".page");
  if (page) {
    for (const el of page.querySelectorAll("[data-field]")) {
      fields[el.id] = el.type === "checkbox" ? (el.checked ? "1" : "0") : el.value;
    }
    if (page.id === "CPrealsun") {
      const mode = page.querySelector("input[name=CmakeDateMode]:checked");
      fields.CmakeDateMode = mode ? mode.value : "0";
      fields.CRSfileSize = $("CRSfileSize").value;
    }
  }
  fields.CclinicTypesList = checkedDepartments().join("\n");
  return fields;
}

function checkedDepartments() {
  return [...$("CclinicTypesList").querySelectorAll("input:checked")].map((c) => c.value);
}

// ---- Busy state: while a run goes, only 停止 and the log lists are live -------------------------

function applyEnabled() {
  const advanced = document.body.classList.contains("advanced");
  for (const el of document.querySelectorAll("#CPOPD button, #CPOPD input, #CPOPD select, #CPOPD textarea, #CPOPD fieldset, #TFitem button, #CmenuInstallRoot")) {
    if (el.id === "CRSstop" || el.hasAttribute("data-keep-enabled")) { el.disabled = false; continue; }
    if (el.closest("fieldset") && el.tagName !== "FIELDSET") continue;
    const designOff = el.hasAttribute("data-design-disabled") && !advanced;
    el.disabled = ui.busy || designOff;
  }
}

function setBusy(busy) {
  ui.busy = busy;
  document.body.classList.toggle("busy", busy);
  applyEnabled();
  showStatus();
}

function hms(ms) {
  const s = Math.floor(ms / 1000);
  const pad = (n) => String(n).padStart(2, "0");
  return pad(Math.floor(s / 3600)) + ":" + pad(Math.floor(s / 60) % 60) + ":" + pad(s % 60);
}

function showStatus() {
  const names = { idle: "就緒", running: "執行中", done: "完成", refused: "未執行", stopped: "已停止", failed: "失敗" };
  if (ui.busy) {
    $("Cstatus").textContent = "執行中 " + hms(ui.runningMs + performance.now() - ui.runningAt);
  } else {
    $("Cstatus").textContent = names[ui.outcome] || "就緒";
  }
}

// ---- Events ------------------------------------------------------------------------------------

function appendLog(listId, text) {
  const list = $(listId) || $("CRSList");
  const li = document.createElement("li");
  li.textContent = text;
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.appendChild(li);
  if (atEnd) list.scrollTop = list.scrollHeight;
}

// Notices this tab has shown already: a reload replays the stream but does not show them again.
// Keyed by the server's run, so that a restarted server's notices are new again.
let shownKey = "hisconvShownUpTo";
let shownUpTo = 0;

function handleEvent(e) {
  const fresh = e.seq > shownUpTo;
  switch (e.type) {
    case "log": appendLog(e.list, e.text); break;
    case "notice": if (fresh) queueDialog({ kind: "notice", text: e.text }); break;
    case "question": if (!ui.answered.has(e.seq)) queueDialog({ ...e, id: e.seq }); break;
    case "answered": ui.answered.add(e.id); dropDialog(e.id); break;
    case "run": break;
    case "end":
      if (e.geometry) ui.geometry = clampGeometry(e.geometry);
      showPages(e.pages);
      showInstallRoot(e.install_root);
      if (e.error && fresh) queueDialog({ kind: "notice", title: "錯誤", text: e.error });
      break;
  }
}

function applyBatch(b) {
  // Answers to questions come later in the stream than the questions: note them first.
  for (const e of b.events) if (e.type === "answered") ui.answered.add(e.id);
  for (const e of b.events) handleEvent(e);
  ui.last = b.last;
  ui.lv = b.lv;
  sessionStorage.setItem(shownKey, String(Math.max(shownUpTo, b.last)));
  for (const [id, text] of Object.entries(b.labels)) setField(id, text);
  for (const [id, [pos, max]] of Object.entries(b.progress)) {
    const bar = $(id);
    if (bar) { bar.max = Math.max(max, 1); bar.value = Math.min(pos, bar.max); }
    if (id === "CRSGauge") $("CRSGaugeText").textContent = pos + " / " + max;
  }
  ui.outcome = b.outcome;
  ui.runningMs = b.running_ms; ui.runningAt = performance.now();
  if (b.busy !== ui.busy) setBusy(b.busy); else showStatus();
}

async function pollForever() {
  for (;;) {
    try {
      const b = await getJson("/api/events?after=" + ui.last + "&lv=" + ui.lv);
      applyBatch(b);
      document.body.classList.remove("offline");
      // At most 25 updates a second, however fast the run reports.
      await new Promise((r) => setTimeout(r, 40));
    } catch (err) {
      $("Cstatus").textContent = "與程式的連線中斷,重新連線中…";
      document.body.classList.add("offline");
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

// ---- Dialogs -----------------------------------------------------------------------------------

function queueDialog(d) {
  ui.dialogs.push(d);
  if (!ui.shown) nextDialog();
}

function dropDialog(id) {
  ui.dialogs = ui.dialogs.filter((d) => d.id !== id);
  if (ui.shown && ui.shown.id === id) { ui.shown = null; $("Cdialog").hidden = true; nextDialog(); }
}

function nextDialog() {
  if (ui.shown) return;
  const d = ui.dialogs.shift();
  ui.shown = d || null;
  if (!d) { $("Cdialog").hidden = true; return; }
  $("CdialogTitle").textContent = d.title || "澄岳系統資料轉檔";
  $("CdialogText").textContent = d.text || "";
  const input = $("CdialogInput");
  input.hidden = d.kind !== "text" && d.kind !== "folder" && d.kind !== "file" && d.kind !== "copy";
  input.readOnly = d.kind === "copy";
  input.value = d.initial || d.start || "";
  $("Cchooser").hidden = d.kind !== "folder" && d.kind !== "file";
  $("CdialogCancel").hidden = d.kind === "message" || d.kind === "notice" || d.kind === "copy";
  $("CdialogOk").textContent = d.kind === "confirm" || d.kind === "local-confirm" ? "是" : "確定";
  $("CdialogCancel").textContent = d.kind === "confirm" || d.kind === "local-confirm" ? "否" : "取消";
  $("Cdialog").hidden = false;
  $("Cchooser").dataset.dir = "";
  if (d.kind === "folder" || d.kind === "file") listFolder(d.start || "");
  if (!input.hidden) { input.focus(); input.select(); } else { $("CdialogOk").focus(); }
}

async function closeDialog(ok) {
  const d = ui.shown;
  if (!d) return;
  const value = $("CdialogInput").value;
  ui.shown = null;
  $("Cdialog").hidden = true;
  // The next dialog shows at once; a question that arrives while the answer is on its way must
  // not be closed when the answer's reply comes back.
  nextDialog();
  if (d.id) {
    ui.answered.add(d.id);
    await post("/api/answer", { id: d.id, ok: ok ? "1" : "0", value });
  }
  if (d.then) d.then(ok, value);
}

let chooserDir = "";
async function listFolder(dir) {
  const d = ui.shown;
  const kind = d.kind === "file" ? "file" : "folder";
  const r = await getJson("/api/list?" + new URLSearchParams({ dir, kind, filter: d.filter || "" }));
  chooserDir = r.dir;
  if (kind === "folder") $("CdialogInput").value = r.dir;
  const roots = $("CchooserRoots");
  roots.replaceChildren(new Option(r.dir, r.dir), ...r.roots.map((x) => new Option(x, x)));
  $("CchooserUp").disabled = !r.parent;
  $("CchooserUp").onclick = () => r.parent && listFolder(r.parent);
  const list = $("CchooserList");
  const sep = r.dir.endsWith("/") || r.dir.endsWith("\\") ? "" : (r.dir.includes("\\") ? "\\" : "/");
  const items = [];
  for (const name of r.folders) {
    const li = document.createElement("li");
    li.className = "folder"; li.textContent = name; li.dataset.path = r.dir + sep + name;
    li.ondblclick = () => listFolder(li.dataset.path);
    li.onclick = () => { select(li); if (kind === "folder") $("CdialogInput").value = li.dataset.path; };
    items.push(li);
  }
  for (const name of r.files) {
    const li = document.createElement("li");
    li.className = "file"; li.textContent = name; li.dataset.path = r.dir + sep + name;
    li.onclick = () => { select(li); $("CdialogInput").value = li.dataset.path; };
    li.ondblclick = () => closeDialog(true);
    items.push(li);
  }
  list.replaceChildren(...items);
  $("Cchooser").dataset.dir = r.dir;  // listed: what is typed now is not overwritten
  function select(li) { for (const x of list.children) x.classList.remove("selected"); li.classList.add("selected"); }
}

// ---- Buttons -----------------------------------------------------------------------------------

async function click(button, extra) {
  if (ui.busy) return;
  const fields = { ...fieldsOf(button), ...(extra || {}) };
  const r = await post("/api/run", fields);
  if (r.json.unavailable) {
    queueDialog({ kind: "notice", text: r.json.message });
  } else if (r.status !== 200) {
    queueDialog({ kind: "notice", text: r.json.error || ("HTTP " + r.status) });
  } else {
    // The stream tells the rest; show busy at once so a second click cannot land.
    ui.runningMs = 0; ui.runningAt = performance.now(); setBusy(true);
  }
}

function showInstallRoot(root) {
  $("CinstallRoot").textContent = "套用目錄: " + (root || "(尚未設定)");
}

function gotoPage(id) {
  for (const p of PAGES) $(p).hidden = p !== id;
  $("CpageName").textContent = $(id).dataset.title;
  for (const m of document.querySelectorAll(".menu")) m.classList.remove("open");
  document.activeElement && document.activeElement.blur();
}

// ---- The item window ---------------------------------------------------------------------------

function clampGeometry(g) {
  const r = { ...g };
  r.width = Math.max(r.width, MIN_W);
  r.height = Math.max(r.height, MIN_H);
  r.columns = Math.min(Math.max(r.columns, 1), Math.floor(r.width / COLUMN_W));
  r.left = Math.max(0, Math.min(r.left, window.innerWidth - r.width));
  r.top = Math.max(0, Math.min(r.top, window.innerHeight - r.height));
  return r;
}

function placeItemWindow() {
  const g = ui.geometry = clampGeometry(ui.geometry);
  const w = $("TFitem");
  w.style.left = g.left + "px"; w.style.top = g.top + "px";
  w.style.width = g.width + "px"; w.style.height = g.height + "px";
  $("Citem").style.columnCount = g.columns;
}

function showItemWindow(visible) {
  $("TFitem").hidden = !visible;
  if (visible) placeItemWindow();
}

function fillItems(items) {
  $("Citem").replaceChildren(...items.map((t) => { const li = document.createElement("li"); li.textContent = t; return li; }));
}

async function saveGeometry() {
  const g = ui.geometry;
  const r = await post("/api/geometry", { ...g, vw: window.innerWidth, vh: window.innerHeight });
  if (r.status === 200) { ui.geometry = r.json; placeItemWindow(); }
}

function dragItemWindow() {
  const w = $("TFitem");
  let drag = null;
  const start = (ev, resize) => {
    if (ev.button !== 0 || ev.target.closest("button, input, select")) return;
    drag = { x: ev.clientX, y: ev.clientY, resize: resize || ev.shiftKey };
    ev.preventDefault();
  };
  $("CnumPanel").addEventListener("mousedown", (ev) => start(ev, false));
  w.querySelector(".itemwin-title").addEventListener("mousedown", (ev) => start(ev, false));
  w.querySelector(".itemwin-resize").addEventListener("mousedown", (ev) => start(ev, true));
  window.addEventListener("mousemove", (ev) => {
    if (!drag) return;
    const dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
    const g = ui.geometry;
    if (drag.resize) {
      g.width = g.width < MIN_W ? MIN_W : g.width + dx;
      g.height = g.height < MIN_H ? MIN_H : g.height + dy;
      g.columns = Math.max(1, Math.floor(($("Citem").clientWidth + dx) / COLUMN_W));
    } else {
      g.left += dx; g.top += dy;
    }
    drag.x = ev.clientX; drag.y = ev.clientY;
    placeItemWindow();
  });
  window.addEventListener("mouseup", () => {
    if (!drag) return;
    drag = null;
    saveGeometry();
  });
}

// ---- Start -------------------------------------------------------------------------------------

function build(state) {
  const types = $("CclinicTypesList");
  types.replaceChildren(...state.departments.map((d) => {
    const label = document.createElement("label");
    const box = document.createElement("input");
    box.type = "checkbox"; box.value = d.code;
    label.append(box, " " + d.name);
    return label;
  }));
  const letters = $("CnumPanel").querySelector(".letters");
  const order = "AJSBKTCLUDMVENWFOXGPYHQZIR@";
  letters.replaceChildren(...[...order].map((ch) => {
    const b = document.createElement("button");
    b.type = "button"; b.textContent = ch; b.dataset.letter = ch;
    b.addEventListener("click", () => click({ id: "CitemLetter", closest: () => null }, { CitemLetter: ch }));
    return b;
  }));
}

async function start() {
  const state = await getJson("/api/state");
  shownKey = "hisconvShownUpTo:" + state.instance;
  shownUpTo = Number(sessionStorage.getItem(shownKey) || 0);
  ui.actions = state.actions;
  build(state);
  ui.geometry = clampGeometry(state.geometry);
  showPages(state.pages);
  showInstallRoot(state.install_root);
  for (const b of document.querySelectorAll("[data-action]")) {
    b.addEventListener("click", () => click(b));
  }
  // The grid's click and Enter in 前往 are the diagnosis page's events.
  $("CDXGrid").addEventListener("click", () => click($("CDXGrid")));
  $("CDXgoto").addEventListener("keydown", (ev) => { if (ev.key === "Enter") click($("CDXgoto")); });
  for (const r of document.querySelectorAll("input[name=CmakeDateMode]")) {
    r.addEventListener("change", () => click($("CmakeDateMode")));
  }
  $("CRSstop").addEventListener("click", () => post("/api/stop", {}));
  for (const id of ["CRSList", "CcombineList", "CHISlist"]) {
    $(id).addEventListener("click", (ev) => {
      const li = ev.target.closest("li");
      if (li) queueDialog({ kind: "copy", title: "複製", initial: li.textContent });
    });
  }
  $("CdialogOk").addEventListener("click", () => closeDialog(true));
  $("CdialogCancel").addEventListener("click", () => closeDialog(false));
  $("CdialogInput").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") closeDialog(true);
    if (ev.key === "Escape" && !$("CdialogCancel").hidden) closeDialog(false);
  });
  $("CchooserRoots").addEventListener("change", (ev) => listFolder(ev.target.value));
  for (const m of document.querySelectorAll(".menu-title")) {
    m.addEventListener("click", () => m.parentElement.classList.toggle("open"));
  }
  for (const b of document.querySelectorAll("[data-goto]")) {
    b.addEventListener("click", () => gotoPage(b.dataset.goto));
  }
  $("CmenuAdvanced").addEventListener("change", (ev) => {
    document.body.classList.toggle("advanced", ev.target.checked);
    applyEnabled();
  });
  document.addEventListener("keydown", (ev) => {
    if (ev.target.closest("input, textarea, select") || ev.ctrlKey || ev.altKey || ev.metaKey) return;
    if (!$("Cdialog").hidden) return;
    const n = "12345".indexOf(ev.key);
    if (n >= 0) gotoPage(PAGES[n]);
  });
  $("Cquit").addEventListener("click", () => {
    const text = ui.busy ? "作業執行中。要停止作業,等目前步驟安全結束後結束程式嗎?" : "要結束程式嗎?";
    queueDialog({ kind: "local-confirm", text, then: async (ok) => {
      if (!ok) return;
      await post("/api/quit", {});
      document.body.replaceChildren(Object.assign(document.createElement("p"), { className: "ended", textContent: "程式已結束,可以關閉此分頁。" }));
    } });
  });
  window.addEventListener("resize", () => { if (!$("TFitem").hidden) placeItemWindow(); });
  dragItemWindow();
  setInterval(() => { if (ui.busy) showStatus(); }, 500);
  applyEnabled();
  pollForever();
}

start();
