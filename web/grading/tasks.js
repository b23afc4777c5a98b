// The three model tasks: a marking scheme from the answer key, the student's name and roll number
// from a sheet's first pages, and the marks of a whole sheet.
import { invoke } from "../bridge.js";
import { callVisionModel } from "./model.js";
import {
  MAX_TOKENS, extractJson, gradePrompt, identifyPrompt, readGrade, readIdentification, readRubricReply, rubricPrompt,
} from "./prompts.js";

// A stored page image {mime, base64} from its stored path.
export async function loadImage(path) {
  const [mime, base64] = await invoke("ase_get_image_base64", { path });
  return { mime, base64 };
}

export async function parseAnswerKeyRubric(keyImages, maxScore, model, instructions, keyText) {
  const prompt = rubricPrompt({ maxScore, instructions, keyText });
  const reply = await callVisionModel(model, prompt, keyImages, MAX_TOKENS.rubric);
  return readRubricReply(extractJson(reply), maxScore);
}

export async function identifyStudentFromSheet(pageImages, model) {
  const reply = await callVisionModel(model, identifyPrompt(), pageImages.slice(0, 2), MAX_TOKENS.identify);
  return readIdentification(extractJson(reply));
}

export async function gradeAnswerSheet({ keyImages, sheetImages, rubric, maxScore, subject, instructions, keyText, revaluation, config }) {
  const prompt = gradePrompt({
    keyImageCount: keyImages.length, sheetPageCount: sheetImages.length, rubric, maxScore, subject, instructions,
    keyText, revaluation,
  });
  const reply = await callVisionModel(config, prompt, [...keyImages, ...sheetImages], MAX_TOKENS.grade);
  return readGrade(extractJson(reply), { rubric, maxScore, pageCount: sheetImages.length, revaluation });
}
