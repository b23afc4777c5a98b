#!/usr/bin/env python3
"""Builds the tiny segmentation models the background-removal program's tests run.

Usage: make_sidecar_models.py OUTPUT_FOLDER
Writes, for an input X of [1, 3, H, W] and an output Y of [1, 1, H, W] unless said otherwise:
  echo_8.onnx, echo_320.onnx: Y = X[:, 0] + 0.5, so a red byte r gives the mask r / 256;
  values_8.onnx: Y = 0 * X[:, 0] + C, C's first row 1.2, 1.0, 0.5, 0.0399, -0.3, NaN, 0, 0;
  dynamic_8.onnx: the echo with a dynamic batch dimension;
  channels5_8.onnx: the echo on an input of five channels;
  int64_8.onnx: the echo cast to 64-bit integers;
  outside_8.onnx: the echo twice over, [1, 1, 16, 8], so rows fall outside the input's height.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]


def save(nodes, inits, name, folder, x_shape, y_shape, y_type=TensorProto.FLOAT):
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info("X", TensorProto.FLOAT, x_shape)],
        [helper.make_tensor_value_info("Y", y_type, y_shape)], inits)
    model = helper.make_model(graph, opset_imports=OPSET)
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name + ".onnx"))


def red(out="R"):
    inits = [numpy_helper.from_array(np.array([0], dtype=np.int64), "starts"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "ends"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "axes"),
             numpy_helper.from_array(np.array(0.5, dtype=np.float32), "half")]
    nodes = [helper.make_node("Slice", ["X", "starts", "ends", "axes"], ["S"]),
             helper.make_node("Add", ["S", "half"], [out])]
    return nodes, inits


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for side in (8, 320):
        nodes, inits = red("Y")
        save(nodes, inits, "echo_%d" % side, folder, [1, 3, side, side], [1, 1, side, side])

    nodes, inits = red()
    values = np.zeros((1, 1, 8, 8), dtype=np.float32)
    values[0, 0, 0, :6] = [1.2, 1.0, 0.5, 0.0399, -0.3, float("nan")]
    inits += [numpy_helper.from_array(values, "C"), numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero")]
    nodes += [helper.make_node("Mul", ["R", "zero"], ["Z"]), helper.make_node("Add", ["Z", "C"], ["Y"])]
    save(nodes, inits, "values_8", folder, [1, 3, 8, 8], [1, 1, 8, 8])

    nodes, inits = red("Y")
    save(nodes, inits, "dynamic_8", folder, ["batch", 3, 8, 8], ["batch", 1, 8, 8])
    save(nodes, inits, "channels5_8", folder, [1, 5, 8, 8], [1, 1, 8, 8])

    nodes, inits = red()
    nodes.append(helper.make_node("Cast", ["R"], ["Y"], to=TensorProto.INT64))
    save(nodes, inits, "int64_8", folder, [1, 3, 8, 8], [1, 1, 8, 8], TensorProto.INT64)

    nodes, inits = red()
    nodes.append(helper.make_node("Concat", ["R", "R"], ["Y"], axis=2))
    save(nodes, inits, "outside_8", folder, [1, 3, 8, 8], [1, 1, 16, 8])


if __name__ == "__main__":
    main(sys.argv[1])
