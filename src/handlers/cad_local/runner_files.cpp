#include "handlers/cad_local/runner_files.h"

namespace handlers::cad_local {
namespace {

constexpr std::string_view kRequirements =
    "torch==2.14.1\n"
    "torchvision==0.29.1\n"
    "numpy==1.26.4\n"
    "trimesh==5.1.1\n"
    "rembg==2.0.69\n"
    "onnxruntime==1.31.0\n"
    "scikit-image==0.26.0\n"
    "omegaconf==2.4.0\n"
    "einops==0.8.2\n"
    "diffusers==0.31.0\n"
    "transformers==4.46.3\n"
    "huggingface_hub==0.26.5\n"
    "tokenizers==0.20.3\n"
    "accelerate==1.15.0\n"
    "safetensors==0.8.0\n"
    "opencv-python-headless==4.11.0.86\n"
    "pillow==12.3.0\n"
    "scipy==1.17.1\n"
    "tqdm==4.70.1\n"
    "pymeshlab==2025.7.post1\n"
    "pygltflib==1.16.5\n"
    "fast-simplification\n";

constexpr std::string_view kScript = R"py(#!/usr/bin/env python3
"""DozezaViv's local photo-to-3D runner.

It runs inside the private Python environment that the application installs. It reads one
picture, removes its background, runs the shape model and writes a GLB file. Progress goes to
standard output as lines "PROGRESS <percent> <message>"; everything else goes to standard error.

    engine.py --prefetch --weights <folder>
    engine.py --image <picture> --out <file.glb> --weights <folder>
              [--faces N] [--steps N] [--resolution N] [--seed N] [--chunks N] [--device NAME]
"""
import argparse
import os
import sys
import threading
import time

MODEL_REPO = "tencent/Hunyuan3D-2mini"
MODEL_SUBFOLDER = "hunyuan3d-dit-v2-mini-turbo"
STALL_EXIT_CODE = 75
PROGRESS_MARKS = ("%|", "it/s", "s/it")

# Tests shrink every budget with this factor; the application never sets it.
try:
    BUDGET_SCALE = float(os.environ.get("DOZEZAVIV_RUNNER_BUDGET_SCALE") or "1")
except ValueError:
    BUDGET_SCALE = 1.0


class Watchdog:
    """Ends the process with the stall code when a stage shows no progress for its budget."""

    def __init__(self):
        self._lock = threading.Lock()
        self._stage = "start"
        self._budget = 600 * BUDGET_SCALE
        self._last = time.monotonic()
        self._out = sys.stderr

    def enter(self, stage, budget_seconds):
        with self._lock:
            self._stage = stage
            self._budget = budget_seconds * BUDGET_SCALE
            self._last = time.monotonic()

    def touch(self):
        with self._lock:
            self._last = time.monotonic()

    def watch(self):
        while True:
            time.sleep(max(5 * BUDGET_SCALE, 0.01))
            with self._lock:
                stage, budget, last = self._stage, self._budget, self._last
            if time.monotonic() - last > budget:
                self._out.write("STALL during %s\n" % stage)
                self._out.flush()
                os._exit(STALL_EXIT_CODE)


class BarAwareStream:
    """Standard error as seen by the model libraries: a progress bar counts as a sign of life."""

    def __init__(self, stream, watchdog):
        self._stream = stream
        self._watchdog = watchdog

    def write(self, text):
        if any(mark in text for mark in PROGRESS_MARKS):
            self._watchdog.touch()
        return self._stream.write(text)

    def __getattr__(self, name):
        return getattr(self._stream, name)


def progress(percent, message):
    sys.stdout.write("PROGRESS %d %s\n" % (percent, message))
    sys.stdout.flush()


def note(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def read_options():
    parser = argparse.ArgumentParser(description="Local photo-to-3D runner")
    parser.add_argument("--image")
    parser.add_argument("--out")
    parser.add_argument("--weights", required=True)
    parser.add_argument("--prefetch", action="store_true")
    parser.add_argument("--faces", type=int, default=200000)
    parser.add_argument("--steps", type=int, default=5)
    parser.add_argument("--resolution", type=int, default=256)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--chunks", type=int, default=8000)
    parser.add_argument("--device", default="auto")
    options = parser.parse_args()
    if not options.prefetch and (not options.image or not options.out):
        parser.error("--image and --out are required")
    return options


def choose_device(wanted, torch):
    if wanted != "auto":
        return wanted
    mps = getattr(torch.backends, "mps", None)
    if mps is not None and mps.is_available():
        return "mps"
    if torch.cuda.is_available():
        return "cuda"
    return "cpu"


def prefetch(watchdog, background_remover):
    from huggingface_hub import hf_hub_download

    watchdog.enter("download", 3600)
    progress(5, "Downloading the shape model (about 4 GB)")
    for name in ("config.yaml", "model.fp16.safetensors"):
        hf_hub_download(MODEL_REPO, MODEL_SUBFOLDER + "/" + name)
    progress(80, "Downloading the background remover")
    background_remover()
    progress(100, "Ready")


def generate(options, watchdog, device, torch, image_library, background_remover, pipeline_class):
    watchdog.enter("load", 300)
    progress(5, "Loading the shape model")
    began = time.monotonic()
    pipeline = pipeline_class.from_pretrained(
        MODEL_REPO, subfolder=MODEL_SUBFOLDER, use_safetensors=True, device=device)
    note("loaded in %.1fs" % (time.monotonic() - began))

    watchdog.enter("background", 180)
    progress(20, "Cutting the object out of the picture")
    picture = image_library.open(options.image).convert("RGB")
    picture.thumbnail((1024, 1024))
    picture = background_remover()(picture)

    on_processor = device == "cpu"
    watchdog.enter("generate", 1800 if on_processor else 300)
    progress(30, "Building the shape on the processor (several minutes)" if on_processor
             else "Building the shape (about a minute)")
    began = time.monotonic()
    generator = torch.Generator(device=device).manual_seed(options.seed)
    mesh = pipeline(image=picture, num_inference_steps=options.steps,
                    octree_resolution=options.resolution, num_chunks=options.chunks,
                    generator=generator, output_type="trimesh")[0]
    note("generated in %.1fs, %d faces" % (time.monotonic() - began, len(mesh.faces)))

    watchdog.enter("tidy", 300)
    if options.faces != 0 and len(mesh.faces) > options.faces:
        progress(85, "Tidying the mesh")
        try:
            mesh = mesh.simplify_quadric_decimation(face_count=options.faces)
        except Exception as error:  # a failed reduction keeps the mesh as generated
            note("simplify skipped: %s" % error)
    progress(95, "Saving")
    mesh.export(options.out)
    progress(100, "Done")


def main():
    watchdog = Watchdog()
    threading.Thread(target=watchdog.watch, daemon=True).start()
    sys.stderr = BarAwareStream(sys.stderr, watchdog)

    options = read_options()
    weights = os.path.abspath(options.weights)
    os.makedirs(weights, exist_ok=True)
    for name, value in (("HF_HOME", os.path.join(weights, "hf")),
                        ("HF_HUB_DISABLE_TELEMETRY", "1"),
                        ("U2NET_HOME", os.path.join(weights, "u2net")),
                        ("TOKENIZERS_PARALLELISM", "false")):
        os.environ.setdefault(name, value)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "model"))

    progress(2, "Loading libraries")
    import torch
    from PIL import Image

    device = choose_device(options.device, torch)
    note("device " + device)
    from hy3dgen.rembg import BackgroundRemover
    from hy3dgen.shapegen import Hunyuan3DDiTFlowMatchingPipeline

    if options.prefetch:
        prefetch(watchdog, BackgroundRemover)
    else:
        generate(options, watchdog, device, torch, Image, BackgroundRemover,
                 Hunyuan3DDiTFlowMatchingPipeline)
    return 0


if __name__ == "__main__":
    sys.exit(main())
)py";

}  // namespace

std::string_view runner_script() { return kScript; }

std::string_view runner_requirements() { return kRequirements; }

}  // namespace handlers::cad_local
