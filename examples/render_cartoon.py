"""The main job: 1aki read by the structure library, shown as a cartoon and
rendered with a publication renderer into a 1024 x 768 PNG.

    python examples/render_cartoon.py [structure.cif] [out.png]
"""

import pathlib
import sys

from trevanix import _native as trevanix
from vexora import _engine as vx

HERE = pathlib.Path(__file__).resolve().parent
structure_path = sys.argv[1] if len(sys.argv) > 1 else HERE.parent.parent / "shared/testdata/1aki.cif"
png_path = sys.argv[2] if len(sys.argv) > 2 else "1aki-cartoon.png"

structure = trevanix.read(str(structure_path))
scene = vx.Scene(structure)
scene.add(vx.rep.cartoon(target="protein"))
renderer = vx.Renderer(profile=vx.profile.publication())
image = renderer.render_image(scene, size=(1024, 768))
image.save(png_path)
print(f"{png_path}: {image.width} x {image.height}, {pathlib.Path(png_path).stat().st_size} bytes")
