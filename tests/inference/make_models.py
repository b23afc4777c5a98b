#!/usr/bin/env python3
"""Builds the tiny ONNX models the inference tests run, and the values numpy expects of them.

Usage: make_models.py OUTPUT_FOLDER VOCAB_SIZE
Writes linear_fixed.onnx, linear_dynamic.onnx, sentence_standin.onnx, the text-detection stand-ins
(text_flat.onnx: the grey input as the flat map; text_map.onnx: X*0 + C, C read from the external
file text_map.bin beside the model, which the test writes; text_square.onnx: the input unchanged,
a map of the wrong rank; text_conv.onnx: three seeded 3 x 3 convolutions over the picture, sized so
the model's run outweighs the picture work as a real detector's does, for the benchmark) and
expected.json.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
HIDDEN = 384


def save(model, folder, name):
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name))


def linear(folder, name, batch, w, b):
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["X", "W"], ["XW"]), helper.make_node("Add", ["XW", "B"], ["Y"])],
        "linear",
        [helper.make_tensor_value_info("X", TensorProto.FLOAT, [batch, 3])],
        [helper.make_tensor_value_info("Y", TensorProto.FLOAT, [batch, 4])],
        [numpy_helper.from_array(w, "W"), numpy_helper.from_array(b, "B")],
    )
    save(helper.make_model(graph, opset_imports=OPSET), folder, name)


def standin(folder, vocab, words, types):
    # last_hidden_state = words[input_ids] + types[token_type_ids] + 0.5 * attention_mask: the ids
    # change the output and a padded position (id 0, mask 0) still has a non-zero row.
    nodes = [
        helper.make_node("Gather", ["words", "input_ids"], ["w"]),
        helper.make_node("Gather", ["types", "token_type_ids"], ["t"]),
        helper.make_node("Add", ["w", "t"], ["wt"]),
        helper.make_node("Cast", ["attention_mask"], ["m"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["m", "last_axis"], ["m3"]),
        helper.make_node("Mul", ["m3", "half"], ["mh"]),
        helper.make_node("Add", ["wt", "mh"], ["last_hidden_state"]),
    ]
    inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "sequence"])
              for n in ("input_ids", "attention_mask", "token_type_ids")]
    outputs = [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", HIDDEN])]
    inits = [numpy_helper.from_array(words, "words"), numpy_helper.from_array(types, "types"),
             numpy_helper.from_array(np.array([-1], dtype=np.int64), "last_axis"),
             numpy_helper.from_array(np.array(0.5, dtype=np.float32), "half")]
    graph = helper.make_graph(nodes, "sentence_standin", inputs, outputs, inits)
    save(helper.make_model(graph, opset_imports=OPSET), folder, "sentence_standin.onnx")


def text_models(folder):
    side = 1024
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 1, side, side])
    flat_out = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [side * side])
    shape = numpy_helper.from_array(np.array([side * side], dtype=np.int64), "shape")
    reshape = helper.make_node("Reshape", ["X", "shape"], ["Y"])
    save(helper.make_model(helper.make_graph([reshape], "text_flat", [x], [flat_out], [shape]),
                           opset_imports=OPSET), folder, "text_flat.onnx")

    zero = numpy_helper.from_array(np.array([0.0], dtype=np.float32), "zero")
    c = TensorProto()
    c.name = "C"
    c.data_type = TensorProto.FLOAT
    c.dims.append(side * side)
    c.data_location = TensorProto.EXTERNAL
    for key, value in (("location", "text_map.bin"), ("offset", "0"), ("length", str(side * side * 4))):
        entry = c.external_data.add()
        entry.key, entry.value = key, value
    nodes = [helper.make_node("Reshape", ["X", "shape"], ["flat"]), helper.make_node("Mul", ["flat", "zero"], ["z"]),
             helper.make_node("Add", ["z", "C"], ["Y"])]
    model = helper.make_model(helper.make_graph(nodes, "text_map", [x], [flat_out], [shape, zero, c]),
                              opset_imports=OPSET)
    model.ir_version = 8
    onnx.save(model, os.path.join(folder, "text_map.onnx"))

    square_out = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 1, side, side])
    save(helper.make_model(helper.make_graph([helper.make_node("Identity", ["X"], ["Y"])], "text_square", [x],
                                             [square_out]), opset_imports=OPSET), folder, "text_square.onnx")


def text_conv(folder, rng):
    side, width = 1024, 8
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 1, side, side])
    flat_out = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [side * side])
    weights = [numpy_helper.from_array((0.3 * rng.standard_normal(shape)).astype(np.float32), name)
               for name, shape in (("W1", (width, 1, 3, 3)), ("W2", (width, width, 3, 3)), ("W3", (1, width, 3, 3)))]
    shape = numpy_helper.from_array(np.array([side * side], dtype=np.int64), "shape")
    pads = [1, 1, 1, 1]
    nodes = [helper.make_node("Conv", ["X", "W1"], ["c1"], pads=pads), helper.make_node("Relu", ["c1"], ["r1"]),
             helper.make_node("Conv", ["r1", "W2"], ["c2"], pads=pads), helper.make_node("Relu", ["c2"], ["r2"]),
             helper.make_node("Conv", ["r2", "W3"], ["c3"], pads=pads), helper.make_node("Sigmoid", ["c3"], ["s"]),
             helper.make_node("Reshape", ["s", "shape"], ["Y"])]
    save(helper.make_model(helper.make_graph(nodes, "text_conv", [x], [flat_out], weights + [shape]),
                           opset_imports=OPSET), folder, "text_conv.onnx")


def pooled(words, types, ids, mask, type_ids):
    hidden = words[ids] + types[type_ids] + 0.5 * mask[..., None].astype(np.float32)
    m = mask[..., None].astype(np.float32)
    mean = (hidden * m).sum(axis=1) / np.maximum(m.sum(axis=1), 1e-9)
    return mean / np.linalg.norm(mean, axis=1, keepdims=True)


def main():
    folder, vocab = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(20240601)
    w = rng.standard_normal((3, 4)).astype(np.float32)
    b = rng.standard_normal(4).astype(np.float32)
    x2 = rng.standard_normal((2, 3)).astype(np.float32)
    x5 = rng.standard_normal((5, 3)).astype(np.float32)
    linear(folder, "linear_fixed.onnx", 2, w, b)
    linear(folder, "linear_dynamic.onnx", "N", w, b)

    words = rng.standard_normal((vocab, HIDDEN)).astype(np.float32)
    types = rng.standard_normal((2, HIDDEN)).astype(np.float32)
    standin(folder, vocab, words, types)
    text_models(folder)
    text_conv(folder, np.random.default_rng(20261218))
    # "Hello, world." and "World!" as the fixture tokenizer encodes them, the second row padded.
    ids = np.array([[2, 5, 6, 7, 8, 3], [2, 7, 9, 3, 0, 0]], dtype=np.int64)
    mask = (ids != 0).astype(np.int64)
    type_ids = np.zeros_like(ids)
    expected = {
        "linear": {
            "fixed": {"x": x2.ravel().tolist(), "y": (x2 @ w + b).ravel().tolist()},
            "dynamic": {"x": x5.ravel().tolist(), "y": (x5 @ w + b).ravel().tolist()},
        },
        "standin": {
            "ids": ids.tolist(),
            "mask": mask.tolist(),
            "hidden_first": (words[ids] + types[type_ids] + 0.5 * mask[..., None])[0, 0, :8].tolist(),
            "pooled": pooled(words, types, ids, mask, type_ids).tolist(),
        },
    }
    with open(os.path.join(folder, "expected.json"), "w") as out:
        json.dump(expected, out)


main()
