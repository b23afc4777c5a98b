// The whole tool catalogue in its order: the six workspace tools, the editor tools, the AI Memory
// tools, then the Orvane Learning and Dida Zovidad tools.
import { addTools } from "../calls.js";
import { CLASS_TOOLS } from "./classes.js";
import { EDITOR_TOOLS } from "./editors.js";
import { MEMORY_TOOLS } from "./memory.js";
import { WORKSPACE_TOOLS } from "./workspace.js";

export const CATALOGUE = [...WORKSPACE_TOOLS, ...EDITOR_TOOLS, ...MEMORY_TOOLS, ...CLASS_TOOLS];

// Fills ALL_TOOLS (a second call changes nothing: names already there are replaced in place).
export function registerCatalogue() {
  addTools(CATALOGUE);
}
