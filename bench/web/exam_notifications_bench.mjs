// One exam notification check for a teacher with 100 pending submissions, all stored already,
// against its anchor: the same backend request made with fetch alone plus one native list reload
// (get_exam_notifications). Both run through the same dozezaviv-invoke child and fake exam
// backend, in alternating rounds; the figure is the ratio of the medians. Paths of the programs
// come from DOZEZAVIV_INVOKE_TOOL and DZ_FAKE_EXAM_BACKEND, as scripts/bench sets them.
import { FakeBackend, InvokeChild, installPage, transportOver } from "../../tests/web/kit.mjs";

const ROUNDS = Number(process.env.DZ_BENCH_WEB_ROUNDS ?? 60);

installPage();
const { setTransport } = await import("../../web/bridge.js");
const { noteSignIn } = await import("../../web/exam/app_context.js");
const { pollExamNotifications } = await import("../../web/exam/exam_notifications.js");

const backend = new FakeBackend();
await backend.ready;
const child = new InvokeChild({ env: { DOZEZAVIV_BACKEND_URL: backend.url } });
setTransport(transportOver(child, { backendUrl: backend.url }));
const submissions = Array.from({ length: 100 }, (_, i) => ({
  id: `sub-${i}`, exam_id: `exam-${i % 10}`, exam_title: `Exam ${i % 10}`, submitted_at: "2026-01-02T10:00:00Z",
}));
await backend.seed({ profile: { email: "t@school.test", user_type: "institution_faculty" }, submissions });
noteSignIn({ license: { license_key: "BENCH-KEY" } });
await pollExamNotifications();  // stores all 100

async function anchor() {
  const url = new URL(`${backend.url}/api/submissions/pending`);
  url.searchParams.set("license_key", "BENCH-KEY");
  const reply = await fetch(url);
  JSON.parse(await reply.text());
  await child.invoke("get_exam_notifications", { licenseKey: "BENCH-KEY", userEmail: "t@school.test" });
}

const timed = async (run) => {
  const start = performance.now();
  await run();
  return performance.now() - start;
};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const check = [];
const base = [];
for (let i = 0; i < ROUNDS; i += 1) {
  check.push(await timed(pollExamNotifications));
  base.push(await timed(anchor));
}
const figure = median(check);
const anchorTime = median(base);
console.log(`BM_ExamNotificationCheck100Pending  median ${figure.toFixed(3)} ms over ${ROUNDS} rounds`);
console.log(`BM_FetchPendingPlusListReload       median ${anchorTime.toFixed(3)} ms over ${ROUNDS} rounds`);
console.log(`ratio BM_ExamNotificationCheck100Pending = ${(figure / anchorTime).toFixed(2)} x BM_FetchPendingPlusListReload`);
await child.close();
await backend.close();
