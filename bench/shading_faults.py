#!/usr/bin/env python3
"""Planted shading faults against the image tests of vexora-render.

Each fault is one line of one WGSL program changed the way a slip would
change it: the shadow map ignored, a light or a term dropped, the roughness
not squared, the occlusion left raw. For each fault the script writes the
changed line into the shader, rebuilds the render test binary (the shaders
are compiled into it), runs the image tests and the direct-lighting tests,
restores the shader and prints which tests failed. A fault that no test
catches is a hole in the tests; the script exits non-zero when there is one.

    python3 bench/shading_faults.py [--build build/cpp] [--only NAME ...] [--filter GTEST_FILTER]

The shader tree must be clean in git when the script starts (it restores
each file from the text it read, and refuses to plant into uncommitted
work). It rebuilds with the shared compiler cache when CCACHE_DIR is set,
three jobs at a time. Run by hand; never in CI: each fault costs a rebuild
and a minute or so of lavapipe rendering.
"""
import argparse
import fnmatch
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHADERS = os.path.join(ROOT, "vexora-render", "shaders")

# The tests that render whole images, and the tests of the lighting terms.
IMAGE_TESTS = ["DefaultImage.*", "GeometryImages.*", "SlotImages.*", "*ShadingImages.*",
               "TemporalResolve.ALineThinnerThanAPixel*"]
LIGHTING_TESTS = ["DeferredLighting.*"]

# (name, shader file below vexora-render/shaders, line as it is, line planted)
FAULTS = [
    ("shadow map removed", "include/material/shadow.wgsl",
     "  return g * shadow_visibility_view(map, position, normal);",
     "  return g;"),
    ("all specular removed", "include/material/brdf.wgsl",
     "  return diffuse + specular;",
     "  return diffuse;"),
    ("fill light removed", "include/material/shade.wgsl",
     "  let fill = frame.lighting[7].rgb * frame.lighting[6].w;",
     "  let fill = vec3<f32>(0.0);"),
    ("roughness not squared", "include/material/shade.wgsl",
     "  s.alpha = filtered * filtered;",
     "  s.alpha = filtered;"),
    ("rim light removed", "include/material/shade.wgsl",
     "  let rim = r2 * r2 * r2 * ambient * mix(0.5, 1.0, occlusion.y);",
     "  let rim = 0.0;"),
    ("traced soft shadows removed", "quality/ambient_occlusion.wgsl",
     "      direct = direct + 1.0 - trace_transmittance(origin, light_direction, SHADOW_DISTANCE);",
     "      direct = direct + 0.0;"),
    ("denoise skipped", "occlusion_denoise.wgsl",
     "  return vec4<f32>(sum / weight_sum, centre.b, centre.a);",
     "  return centre;"),
    ("multi-bounce removed", "include/material/brdf.wgsl",
     "  return max(vec3<f32>(a), ((a * ca + cb) * a + cc) * a);",
     "  return vec3<f32>(a);"),
    ("key light removed", "include/material/shade.wgsl",
     "  let key = frame.lighting[5].rgb * frame.lighting[4].w;",
     "  let key = vec3<f32>(0.0);"),
    ("environment irradiance removed", "include/material/environment.wgsl",
     "  return (environment_radiance(n) * 0.9 + frame.lighting[1].rgb * 0.35) * frame.lighting[0].w;",
     "  return vec3<f32>(0.0);"),
    ("tone curve Reinhard for ACES", "include/tonemap/curves.wgsl",
     "    return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), vec3<f32>(0.0), vec3<f32>(1.0));",
     "    return x / (vec3<f32>(1.0) + x);"),
]


def run(cmd, cwd=ROOT, env=None):
    return subprocess.run(cmd, cwd=cwd, env=env, text=True, capture_output=True)


def build(build_dir):
    env = dict(os.environ)
    env.setdefault("CCACHE_BASEDIR", "/work")
    env.setdefault("CCACHE_NOHASHDIR", "true")
    done = run(["cmake", "--build", build_dir, "-j", "3", "--target", "vexora-render-tests"],
               env=env)
    if done.returncode != 0:
        sys.exit("build failed:\n" + done.stdout[-4000:] + done.stderr[-4000:])


def failed_tests(build_dir, gtest_filter):
    """The tests of the filter that failed, by name; None when none ran."""
    binary = os.path.join(build_dir, "vexora-render", "vexora-render-tests")
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "report.json")
        run([binary, "--gtest_filter=" + gtest_filter, "--gtest_output=json:" + report],
            cwd=os.path.join(ROOT, "vexora-render", "tests"))
        if not os.path.exists(report):
            return None
        with open(report) as f:
            data = json.load(f)
    failed = []
    for suite in data.get("testsuites", []):
        for test in suite.get("testsuite", []):
            if test.get("failures") or test.get("result") not in (None, "COMPLETED"):
                failed.append(suite["name"] + "." + test["name"])
    return failed


class Planted:
    """The fault's line in its shader for the life of the block."""

    def __init__(self, path, old, new):
        self.path, self.old, self.new = path, old, new
        self.text = None

    def __enter__(self):
        with open(self.path) as f:
            self.text = f.read()
        lines = self.text.split("\n")
        if lines.count(self.old) != 1:
            raise SystemExit("%s: the line to change is not there exactly once:\n%s"
                             % (self.path, self.old))
        with open(self.path, "w") as f:
            f.write("\n".join(self.new if line == self.old else line for line in lines))
        return self

    def __exit__(self, *exc):
        with open(self.path, "w") as f:
            f.write(self.text)
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "cpp"))
    parser.add_argument("--only", nargs="*", help="fault names (substrings) to plant")
    parser.add_argument("--filter", default=":".join(IMAGE_TESTS + LIGHTING_TESTS))
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build)

    if run(["git", "diff", "--quiet", "--", SHADERS]).returncode != 0:
        sys.exit("the shaders have uncommitted changes; commit or stash them first")
    # A stop by signal still restores the shader through the context.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))

    faults = [f for f in FAULTS if not args.only or any(o in f[0] for o in args.only)]
    build(build_dir)
    baseline = failed_tests(build_dir, args.filter)
    if baseline is None or baseline:
        sys.exit("the tests fail without a fault: %s" % baseline)

    rows = []
    try:
        for name, shader, old, new in faults:
            start = time.monotonic()
            with Planted(os.path.join(SHADERS, shader), old, new):
                build(build_dir)
                caught = failed_tests(build_dir, args.filter)
            rows.append((name, shader, caught))
            print("%-32s %5.0f s  %s" % (name, time.monotonic() - start,
                                         ", ".join(caught) if caught else "NOT CAUGHT"),
                  flush=True)
    finally:
        # The binary back to the clean shaders.
        build(build_dir)

    print()
    print("| planted fault | shader | caught by (image tests) | caught by (lighting tests) |")
    print("|---|---|---|---|")
    holes = 0
    for name, shader, caught in rows:
        caught = caught or []
        by_image = [t for t in caught if any(fnmatch.fnmatchcase(t, p) for p in IMAGE_TESTS)]
        by_lighting = [t for t in caught if t not in by_image]
        holes += 0 if by_image else 1
        print("| %s | %s | %s | %s |" % (name, shader, ", ".join(by_image) or "none",
                                         ", ".join(by_lighting) or "none"))
    if holes:
        print("\n%d fault(s) no image test caught" % holes)
    return 1 if holes else 0


if __name__ == "__main__":
    sys.exit(main())
