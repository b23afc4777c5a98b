// `tools/list` for a staff role through `handle` (the whole catalogue of 82 tools filtered by role,
// the 78 a teacher may use shaped into list entries) against its anchor: `tools/list` of an empty catalogue through the
// same `handle` (the role lookup, cached, and the empty list). Rounds alternate; each round lists
// BATCH times; the figure is the ratio of the medians. The profile lookups are scripted.
import { installPage } from "../../tests/web/kit.mjs";

const ROUNDS = Number(process.env.DZ_BENCH_WEB_ROUNDS ?? 60);
const BATCH = 200;

installPage();
const { setTransport } = await import("../../web/bridge.js");
const mcp = await import("../../web/mcp/calls.js");
const { registerCatalogue } = await import("../../web/mcp/tools/catalogue.js");

setTransport({
  config: {},
  invoke(cmd) {
    if (cmd === "get_system_config") return { license_key: "BENCH-KEY" };
    if (cmd === "get_user_profile_secure") return JSON.stringify({ success: true, data: { user: { user_type: "institution_faculty" } } });
    return null;
  },
});

async function listTimes(fill) {
  mcp.clearTools();
  fill();
  const start = performance.now();
  let count = 0;
  for (let i = 0; i < BATCH; i += 1) count = (await mcp.handle("tools/list")).tools.length;
  return { ms: (performance.now() - start) / BATCH, count, total: mcp.ALL_TOOLS.length };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const staff = [];
const empty = [];
let shaped = 0;
let total = 0;
for (let i = 0; i < ROUNDS; i += 1) {
  const full = await listTimes(registerCatalogue);
  ({ count: shaped, total } = full);
  staff.push(full.ms);
  empty.push((await listTimes(() => {})).ms);
}
const figure = median(staff);
const anchor = median(empty);
console.log(`BM_ToolsListStaffRole       median ${(figure * 1000).toFixed(2)} us over ${ROUNDS} rounds of ${BATCH} (${total} tools, ${shaped} shaped)`);
console.log(`BM_ToolsListEmptyCatalogue  median ${(anchor * 1000).toFixed(2)} us over ${ROUNDS} rounds of ${BATCH}`);
console.log(`ratio BM_ToolsListStaffRole = ${(figure / anchor).toFixed(2)} x BM_ToolsListEmptyCatalogue`);
