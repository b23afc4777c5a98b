# dz_standin_models(TARGET FOLDER): the custom target TARGET builds the tiny ONNX models of
# tests/inference/make_models.py into FOLDER (a Y = X*W + B model in fixed and dynamic batch form,
# a BERT-shaped sentence stand-in over the test tokenizer's 64-word vocabulary, and the values numpy
# expects of them), with Debian's python3-onnx: the system Python, not a user's.
function(dz_standin_models target folder)
  find_program(DZ_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  set(script ${PROJECT_SOURCE_DIR}/tests/inference/make_models.py)
  add_custom_command(
    OUTPUT ${folder}/expected.json ${folder}/linear_fixed.onnx ${folder}/linear_dynamic.onnx
           ${folder}/sentence_standin.onnx ${folder}/text_flat.onnx ${folder}/text_map.onnx
           ${folder}/text_square.onnx ${folder}/text_conv.onnx
    COMMAND ${DZ_SYSTEM_PYTHON} ${script} ${folder} 64
    DEPENDS ${script}
    COMMENT "Building the stand-in ONNX models in ${folder}")
  add_custom_target(${target} DEPENDS ${folder}/expected.json)
endfunction()
