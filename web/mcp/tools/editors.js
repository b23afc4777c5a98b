// The editor tools: every tool of the canvas, the three office editors, the 3D model workspace and
// the circuit-board editor, always listed whatever is open. Each call picks its editor through
// `resolveEditor` (the `tab_id` argument, else the one on screen, else the last opened) and runs
// the editor link's guide, call or look. Built from the editors' own tool lists by three builders.
import { obj } from "../calls.js";
import { EDITOR_LABEL, resolveEditor } from "../editors.js";

export const TAB_ID = {
  type: "string",
  description: "Which open tab to act on (from duzive_overview). Default: the one on screen, else the last opened.",
};

// The schema with `tab_id` added to its properties, its other keys (such as `required`) kept.
export function withTab(schema) {
  const { type: _type, properties, ...rest } = schema;
  return { type: "object", properties: { ...(properties ?? {}), tab_id: TAB_ID }, ...rest };
}

// "{kind}_guide": the chosen editor's instructions and current content.
export function guideTool(kind, suffix) {
  const label = EDITOR_LABEL[kind];
  return {
    name: `${kind}_guide`,
    title: `How to work in a ${label}`,
    description: `Instructions for building in the open ${label}${suffix}. Read it once before editing.`,
    inputSchema: obj({ tab_id: TAB_ID }),
    annotations: { readOnlyHint: true },
    run: ({ tab_id: tabId }) => resolveEditor(kind, tabId).guide(),
  };
}

// A tool that hands its arguments, without `tab_id`, to one operation of the chosen editor.
export function forward(kind, name, operation, description, schema, readOnly) {
  return {
    name,
    description: `${description} (acts on the open ${EDITOR_LABEL[kind]})`,
    inputSchema: withTab(schema),
    annotations: readOnly ? { readOnlyHint: true } : { destructiveHint: false },
    run: (args) => {
      const { tab_id: tabId, ...rest } = args;
      return resolveEditor(kind, tabId).call(operation, rest);
    },
  };
}

const OFFICE_SUFFIX = (label) => `: the ${label}'s own instructions, its list of actions with their inputs, and the current content`;

// The guide and "{kind}_action" of an office editor.
export function officeTools(kind) {
  const label = EDITOR_LABEL[kind];
  return [
    guideTool(kind, OFFICE_SUFFIX(label)),
    {
      name: `${kind}_action`,
      title: `Run a ${label} action`,
      description: `Run one action of the open ${label} (names and inputs come from ${kind}_guide).`,
      inputSchema: obj({
        action: { type: "string", description: `Action name from ${kind}_guide` },
        input: { type: "object", description: "The action's input, as its schema in the guide says" },
        tab_id: TAB_ID,
      }, ["action"]),
      run: ({ action, input, tab_id: tabId }) => resolveEditor(kind, tabId).call(String(action), input ?? {}),
    },
  ];
}

const slidesLook = {
  name: "slides_look",
  title: "Look at a slide",
  description: "A picture of one slide of the open presentation plus the editor's layout check (text cut off or outside its shape, overlaps, tiny text). Call it after building each slide and fix what it reports.",
  inputSchema: obj({ slideIndex: { type: "number", description: "0-based slide (default: the last slide)" }, tab_id: TAB_ID }),
  annotations: { readOnlyHint: true },
  run: ({ slideIndex, tab_id: tabId }) => {
    const link = resolveEditor("slides", tabId);
    if (typeof link.look !== "function") return { text: "This presentation cannot show pictures yet; reopen it.", isError: true };
    return link.look(typeof slideIndex === "number" ? slideIndex : undefined);
  },
};

// ---- The editors' own tool lists ----------------------------------------------------------------

const str = (description) => (description === undefined ? { type: "string" } : { type: "string", description });
const num = (description) => (description === undefined ? { type: "number" } : { type: "number", description });
const bool = (description) => (description === undefined ? { type: "boolean" } : { type: "boolean", description });
const strings = (description) => ({ type: "array", items: { type: "string" }, description });
const oneOf = (values, description) => ({ type: "string", enum: values, description });

const COLOURS = ["black", "grey", "light-violet", "violet", "blue", "light-blue", "yellow", "orange", "green", "light-green", "light-red", "red", "white"];

// [operation, description, properties, required]
const CANVAS_LIST = [
  ["draw_shape", "Draw a shape on the canvas (circle, rectangle, triangle, text as rich-text, note as rich-text, frame)", {
    type: oneOf(["circle", "rectangle", "triangle", "line", "arrow", "text", "note", "frame"], "Type of shape to draw"),
    x: num("X position (optional, defaults to center)"),
    y: num("Y position (optional, defaults to center)"),
    width: num("Width of the shape (optional)"),
    height: num("Height of the shape (optional)"),
    text: str("Text content for text shapes"),
    color: oneOf(COLOURS, "Shape color"),
    fill: oneOf(["none", "semi", "solid"], "Fill style for the shape"),
    strokeWidth: oneOf(["thin", "medium", "thick"], "Stroke width of the shape"),
  }, ["type"]],
  ["change_canvas_color", "Change the background color of the canvas", { color: oneOf(COLOURS, "Background color to set") }, ["color"]],
  ["select_shapes", "Select one or more shapes on the canvas", {
    shapeId: str("ID of specific shape to select"),
    shapeType: str("Type of shapes to select (e.g., \"text\", \"circle\")"),
    selectAll: bool("Select all shapes on canvas"),
  }],
  ["move_shapes", "Move selected shapes or specific shapes to new positions", {
    shapeId: str("ID of specific shape to move"),
    deltaX: num("Relative X movement"),
    deltaY: num("Relative Y movement"),
    newX: num("Absolute X position"),
    newY: num("Absolute Y position"),
  }],
  ["align_shapes", "Align selected shapes in various ways", {
    alignment: oneOf(["left", "right", "top", "bottom", "center-horizontal", "center-vertical"], "How to align the shapes"),
    shapeIds: strings("Specific shape IDs to align (optional, uses selection if not provided)"),
  }, ["alignment"]],
  ["group_shapes", "Group or ungroup selected shapes", {
    ungroup: bool("Set to true to ungroup, false to group"),
    shapeIds: strings("Specific shape IDs to group/ungroup (optional, uses selection if not provided)"),
  }],
  ["delete_shapes", "Delete shapes from the canvas", {
    shapeId: str("ID of specific shape to delete"),
    shapeIds: strings("Multiple shape IDs to delete"),
    deleteAll: bool("Delete all shapes on canvas"),
  }],
  ["duplicate_shapes", "Duplicate selected shapes or specific shapes", {
    shapeId: str("ID of specific shape to duplicate"),
    shapeIds: strings("Multiple shape IDs to duplicate"),
    offsetX: num("X offset for duplicated shapes (default: 50)"),
    offsetY: num("Y offset for duplicated shapes (default: 50)"),
  }],
  ["set_opacity", "Set opacity of shapes", {
    opacity: { type: "number", minimum: 0, maximum: 1, description: "Opacity value between 0 and 1" },
    shapeId: str("ID of specific shape"),
    shapeIds: strings("Multiple shape IDs"),
  }, ["opacity"]],
  ["rotate_shapes", "Rotate shapes by specified angle", {
    angle: num("Rotation angle in degrees (positive = clockwise)"),
    shapeId: str("ID of specific shape"),
    shapeIds: strings("Multiple shape IDs"),
  }, ["angle"]],
  ["zoom_canvas", "Control canvas zoom and view", {
    zoomLevel: num("Specific zoom level (1.0 = 100%)"),
    zoomToFit: bool("Zoom to fit all content"),
    zoomToSelection: bool("Zoom to fit selected shapes"),
  }],
  ["change_shape_style", "Change style properties of selected shapes (color, fill, dash, size, font, textAlign)", {
    style: oneOf(["color", "fill", "dash", "size", "font", "textAlign"], "Style property to change"),
    value: str("New value for the style property"),
    shapeId: str("ID of specific shape to modify"),
    shapeIds: strings("Multiple shape IDs to modify"),
  }, ["style", "value"]],
  ["flip_shapes", "Flip shapes horizontally or vertically", {
    direction: oneOf(["horizontal", "vertical"], "Direction to flip shapes"),
    shapeId: str("ID of specific shape to flip"),
    shapeIds: strings("Multiple shape IDs to flip"),
  }, ["direction"]],
  ["distribute_shapes", "Distribute shapes evenly horizontally or vertically", {
    direction: oneOf(["horizontal", "vertical"], "Direction to distribute shapes"),
    shapeIds: strings("Shape IDs to distribute (optional, uses selection if not provided)"),
  }, ["direction"]],
  ["fit_to_canvas", "Fit selected shapes to canvas size while maintaining aspect ratio", {
    shapeIds: strings("Shape IDs to fit (optional, uses selection if not provided)"),
  }],
  ["crop_image", "Enter crop mode for selected image", { shapeId: str("ID of image shape (optional, uses selection if not provided)") }],
  ["create_image", "Create an image shape on the canvas from URL", {
    url: str("Image URL or data URI"),
    x: num("X position (optional)"),
    y: num("Y position (optional)"),
    width: num("Image width (optional)"),
    height: num("Image height (optional)"),
  }, ["url"]],
];

// [operation, description, properties, required, read-only]
const MODEL_LIST = [
  ["model_build", "Run a list of modelling commands in order (one batch per stage: sketch + first feature; fillets/shell; holes/cuts/patterns). All-or-nothing: on failure the reply names failed.index and failed.error and nothing changed. Pass verbose:false in large designs.", {
    commands: { type: "array", items: obj({ command: { type: "string" }, params: { type: "object" } }, ["command"]) },
    verbose: bool(),
  }, ["commands"], false],
  ["model_run", "Run one modelling command with JSON params (same shapes as model_build). Use for single risky steps so a failure does not roll back other work.", {
    command: str(),
    params: { type: "object" },
  }, ["command"], false],
  ["model_measure", "Volume (mm³), area (mm²), centre of mass, bounding box and face/edge counts per body (all bodies, or `body`). Cheap. Compare with the numbers you computed; a cut that left the volume unchanged has missed. With `items` (one or two selections from model_topology: {\"type\":\"face\"|\"edge\"|\"vertex\",\"body\":\"Plate\",\"index\":3}, `point` optional) it measures those instead: one item's length, area or position, a circle's / arc's / cylinder's diameter and radius, a slot's sizes; two items' min and max distance and, for a round one, the centre distance.", {
    body: str("One body by name (default: all)"),
    items: { type: "array", items: { type: "object" }, description: "One or two selections to measure instead of bodies" },
  }, [], true],
  ["model_topology", "The edges (index, name, mid point, length, start/end) and faces (index, name, area, centroid, a `point` that lies on the face, plane normal, and for a cylindrical face its origin/axis/radius) of one body. Call it before fillet, chamfer, shell, draft or hole-on-face picks: use an edge midpoint as the [x,y,z] pick, and a face's `point` or its `name` (e.g. \"F3:+z\") for face picks.", {
    body: str("Body name, e.g. \"Plate\""),
  }, ["body"], true],
  ["model_inspect", "Parameters, timeline (each feature with error/warning), bodies. Call it before building to see what exists.", {}, [], true],
  ["model_look", "Turn the view (iso, top, front, back, bottom, left, right, fit) and return a picture of the model. Use once at the end, or to check positions on symmetric parts. `grid: false` leaves out the ground grid (it lies on Z 0 and cuts through a part that straddles it); `axes: false` leaves out the origin's axes.", {
    view: str(), width: { type: "integer" }, height: { type: "integer" }, grid: bool(), axes: bool(),
  }, [], true],
  ["model_set_parameter", "Create or change a user parameter (number or expression, e.g. \"80 mm\") and rebuild. Reports features that now fail.", {
    name: str(), value: str(), unit: str(),
  }, ["name", "value"], false],
  ["model_undo", "Undo the last change.", {}, [], false],
  ["model_commands", "Look up commands by a distinctive word (e.g. \"hole\", \"slot\", \"chamfer\") when the reference below does not cover a shape. Never call without a filter.", {
    filter: str(),
  }, ["filter"], false],
];

const BOARD_FILE = "File name, default main.tsx";
const BOARD_LIST = [
  ["board_read", "Every file of the board (main.tsx and the part files under parts/) as they are now, and whether it built. Call it first.", {}, [], true],
  ["board_write", "Replace one file (default main.tsx) with `code`, build the board, and return the result: ok or the errors (syntax, unknown pins, unrouted traces, parts off the board) plus a summary of parts and traces. Always send the complete file.", {
    code: str(), file: str(BOARD_FILE),
  }, ["code"], false],
  ["board_edit", "Change part of one file without resending it: replace the exact text `find` with `replace` (find must appear once, or pass all:true), then build and return the result like board_write. Use this for every change after the first write; read the file with board_read if unsure of the exact text.", {
    file: str(BOARD_FILE),
    find: str("Exact text now in the file (copy it, including spaces)"),
    replace: str("What to put in its place"),
    all: bool("Replace every occurrence"),
  }, ["find", "replace"], false],
  ["board_parts", "Find real parts (with footprint, pin names, schematic symbol and 3D model) by words or a part number: first the shelf of common parts (ESP32 modules, USB-C, microSD, regulators, CH340, WS2812B, buttons, crystals, transistors) that needs no network, then the JLCPCB catalogue online. Returns up to 12 hits with their LCSC number, name and package.", {
    query: str(),
  }, ["query"], false],
  ["board_add_part", "Add a real part to the board by its LCSC number (from board_parts): its component file goes under parts/, an import and an element go into main.tsx at pcbX 0, pcbY 0. Returns the export name, the element line and the pin names to wire. Then move it and wire it with board_write.", {
    lcsc: str(),
  }, ["lcsc"], false],
  ["board_inspect", "What the last build made: board size, every part (name, kind, value, footprint, position), every net with the pins on it, and every problem the board reports. Cheap. Compare with what you meant to make.", {}, [], true],
  ["board_look", "A picture of the board (view \"pcb\") or of the schematic (view \"schematic\") as built. Use once at the end, or when a placement is in doubt.", {
    view: { type: "string", enum: ["pcb", "schematic"] },
  }, [], true],
];

const BOARD_IMPORT = "Replace the open board with a file from this computer: a KiCad board (.kicad_pcb, converted with every footprint kept exactly; copper is routed again), board code (.tsx) or a Duzive board (.vrqboard). Use a new board (create_project kind \"board\") unless the person asked to replace this one. For a schematic picture or PDF, read it yourself and write the board with board_write.";

export const EDITOR_TOOLS = [
  guideTool("canvas", " (what is on it: every shape with id, type, position and text)"),
  ...CANVAS_LIST.map(([op, description, properties, required = []]) =>
    forward("canvas", `canvas_${op}`, op, description, obj(properties, required), false)),
  ...officeTools("document"),
  ...officeTools("slides"),
  slidesLook,
  ...officeTools("spreadsheet"),
  guideTool("model3d", " (modelling commands, units and how to check the work)"),
  ...MODEL_LIST.map(([op, description, properties, required, readOnly]) =>
    forward("model3d", op.replace(/^model_/, "model3d_"), op, description, obj(properties, required), readOnly)),
  guideTool("board", " (how the board code is written, parts and checks)"),
  ...BOARD_LIST.map(([op, description, properties, required, readOnly]) =>
    forward("board", op, op, description, obj(properties, required), readOnly)),
  forward("board", "board_import", "board_import", BOARD_IMPORT, obj({ path: str("Absolute path") }, ["path"]), false),
];
