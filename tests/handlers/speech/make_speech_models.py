#!/usr/bin/env python3
"""Builds a stand-in four-graph text-to-speech model folder for the speech tests.

Usage: make_speech_models.py OUTPUT_FOLDER

The graphs take and give the real input and output names and shapes; their values expose what the
engine did: duration = 0.1 s per text-mask place (so the text length and the speed show),
text_emb = the text mask, each denoising step adds the latent mask to the latent (so the number of
steps shows in the samples' mean) and the vocoder flattens the latent, giving more samples than
the duration keeps. Config: 1000 Hz, chunk size 2 x 2 = 4 samples, latent width 4 x 2 = 8.
Writes tts.json, unicode_indexer.json, the four graphs and voice_styles/F1.json and M1.json.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]


def save(graph, folder, name):
    model = helper.make_model(graph, opset_imports=OPSET)
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name))


def f(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def main(folder):
    os.makedirs(os.path.join(folder, "voice_styles"), exist_ok=True)
    text_ids = helper.make_tensor_value_info("text_ids", TensorProto.INT64, [1, "L"])
    text_mask = f("text_mask", [1, 1, "L"])
    style_dp = f("style_dp", [1, "d1", "d2"])
    style_ttl = f("style_ttl", [1, "s1", "s2"])

    save(helper.make_graph(
        [helper.make_node("ReduceSum", ["text_mask"], ["places"], keepdims=0),
         helper.make_node("ReduceSum", ["style_dp"], ["style_sum"], keepdims=0),
         helper.make_node("Mul", ["style_sum", "zero"], ["style_zero"]),
         helper.make_node("Mul", ["places", "tenth"], ["seconds"]),
         helper.make_node("Add", ["seconds", "style_zero"], ["total"]),
         helper.make_node("Reshape", ["total", "one"], ["duration"])],
        "duration_predictor", [text_ids, style_dp, text_mask], [f("duration", [1])],
        [numpy_helper.from_array(np.array(0.1, dtype=np.float32), "tenth"),
         numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"),
         numpy_helper.from_array(np.array([1], dtype=np.int64), "one")]), folder, "duration_predictor.onnx")

    save(helper.make_graph(
        [helper.make_node("Identity", ["text_mask"], ["text_emb"])],
        "text_encoder", [text_ids, style_ttl, text_mask], [f("text_emb", [1, 1, "L"])]), folder, "text_encoder.onnx")

    save(helper.make_graph(
        [helper.make_node("Add", ["noisy_latent", "latent_mask"], ["denoised_latent"])],
        "vector_estimator",
        [f("noisy_latent", [1, 8, "T"]), f("text_emb", [1, 1, "L"]), style_ttl, f("latent_mask", [1, 1, "T"]),
         text_mask, f("current_step", [1]), f("total_step", [1])],
        [f("denoised_latent", [1, 8, "T"])]), folder, "vector_estimator.onnx")

    save(helper.make_graph(
        [helper.make_node("Reshape", ["latent", "flat"], ["wav_tts"])],
        "vocoder", [f("latent", [1, 8, "T"])], [f("wav_tts", [1, "N"])],
        [numpy_helper.from_array(np.array([1, -1], dtype=np.int64), "flat")]), folder, "vocoder.onnx")

    with open(os.path.join(folder, "tts.json"), "w") as out:
        json.dump({"ae": {"sample_rate": 1000, "base_chunk_size": 2, "extra": "ignored"},
                   "ttl": {"chunk_compress_factor": 2, "latent_dim": 4}, "unused": [1, 2]}, out)
    with open(os.path.join(folder, "unicode_indexer.json"), "w") as out:
        json.dump(list(range(128)), out)
    for name in ("F1", "M1"):
        style = {"data": [[[0.5, 0.25], [0.125, 1.0]]], "dims": [1, 2, 2], "type": "float32"}
        with open(os.path.join(folder, "voice_styles", name + ".json"), "w") as out:
            json.dump({"style_ttl": style, "style_dp": style}, out)


if __name__ == "__main__":
    main(sys.argv[1])
