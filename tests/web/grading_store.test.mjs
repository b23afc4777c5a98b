// A grading run against the real store through a dozezaviv-invoke child: sheets and pages made by
// the real commands, the local Ollama route's replies scripted, the names, marks and the
// evaluation's status read back from the store.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { InvokeChild, installPage, transportOver } from "./kit.mjs";

installPage();
const { setTransport } = await import("../../web/bridge.js");
const queue = await import("../../web/grading/queue.js");

// A 1×1 JPEG.
const JPEG = "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////2wBDAf//////////////////////////////////////////////////////////////////////////////////////wAARCAABAAEDASIAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAA//EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAUAQEAAAAAAAAAAAAAAAAAAAAA/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AP//Z";

const child = new InvokeChild();
const replies = [];
setTransport(transportOver(child, {
  script: {
    chat_with_ollama: ({ request }) => {
      replies.push(request);
      const reviewing = request.messages[0].content.startsWith("These are the first page(s)");
      return reviewing
        ? "{\"name\":\"Asha Rao\",\"roll_no\":12,\"confidence\":0.9}"
        : "```json\n{\"questions\":[{\"question_no\":\"1\",\"status\":\"partial\",\"score\":3.5,\"max_score\":5,\"ai_comment\":\"Method right\",\"page_no\":1,\"mark_x\":0.9,\"mark_y\":0.2}],\"overall_comment\":\"Good\"}\n```";
    },
  },
}));
after(() => child.close());

const model = { provider: "ollama", model: "llava" };

test("pre-processing and marking three sheets store names and marks", async () => {
  const assessment = await child.invoke("ase_create_assessment", {
    name: "Physics: Test #1", subject: "Physics", maxScore: 10, aiProvider: "ollama", aiModel: "llava", mode: "evaluate",
  });
  const ids = [];
  for (const label of ["a.jpg", "b.jpg", "c.jpg"]) {
    const sheet = await child.invoke("ase_create_bundle", { assessmentId: assessment.id, label, uploadMethod: "local_picker" });
    const sheetId = sheet.id ?? sheet.sheet?.id;
    await child.invoke("ase_add_bundle_page_base64", { sheetId, data: JPEG });
    ids.push(sheetId);
  }
  await queue.preprocess(assessment, model);
  await queue.evaluate(assessment, model);
  const bundles = await child.invoke("ase_list_bundles", { assessmentId: assessment.id });
  for (const { sheet } of bundles) {
    assert.equal(sheet.processing_status, "done");
    assert.equal(sheet.student_name, "Asha Rao");
    assert.equal(sheet.roll_no, "12");
    assert.equal(sheet.total_score, 3.5);
  }
  assert.equal(replies.length, 6);
  // The stored page, as the store keeps it (a JPEG), is what the model sees.
  assert.match(replies[0].messages[0].images[0], /^\/9j\//);
  const results = await child.invoke("ase_get_assessment_results", { assessmentId: assessment.id });
  assert.equal(results[0].questions[0].ai_comment, "Method right");
  assert.equal(results[0].questions[0].page_no, 1);
  const stored = (await child.invoke("ase_list_assessments", {})).find((a) => a.id === assessment.id);
  assert.equal(stored.status, "completed");
});
