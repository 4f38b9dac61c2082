"""A density map drawn around part of 1aki: a sum of Gaussians computed with
NumPy from the coordinates of residues 1 to 40 on a 0.5 A grid, bound to the
scene and drawn as the isosurface at 0.8 beside the whole protein's cartoon,
rendered into a 1024 x 768 PNG.

Any map file works the same way: read it with a library that gives a NumPy
array shaped (nz, ny, nx) and bind that array with the map's spacing and
origin.

    python examples/render_density.py [structure.cif] [out.png]
"""

import pathlib
import sys

import numpy as np

from trevanix import _native as trevanix
from vexora import _engine as vx

HERE = pathlib.Path(__file__).resolve().parent
structure_path = sys.argv[1] if len(sys.argv) > 1 else HERE.parent.parent / "shared/testdata/1aki.cif"
png_path = sys.argv[2] if len(sys.argv) > 2 else "1aki-density.png"

structure = trevanix.read(str(structure_path))
atoms = structure.select("resid 1:40").to_coordinates().astype(np.float64)

# The grid covers the atoms with a margin of 4 A; one Gaussian per atom,
# separable per axis, so the sum over atoms is one contraction.
spacing, sigma = 0.5, 0.9
origin = atoms.min(axis=0) - 4.0
nx, ny, nz = (np.ceil((atoms.max(axis=0) + 4.0 - origin) / spacing).astype(int) + 1).tolist()
axis = [origin[i] + spacing * np.arange(n) for i, n in enumerate((nx, ny, nz))]
gx, gy, gz = (np.exp(-((a[None, :] - atoms[:, i, None]) ** 2) / (2 * sigma**2))
              for i, a in enumerate(axis))
density = np.einsum("az,ay,ax->zyx", gz, gy, gx, optimize=True)  # (nz, ny, nx): x fastest

scene = vx.Scene(structure)
scene.add(vx.rep.cartoon(target="protein"))
scene.bind_density(source_hash="1aki-gaussian", values=density, spacing=(spacing,) * 3,
                   origin=tuple(origin.tolist()))
scene.add(vx.density.volume(source=vx.data.source("1aki-gaussian"), dimensions=(nx, ny, nz),
                            spacing=(spacing,) * 3, origin=tuple(origin.tolist()), isovalue=0.8))
renderer = vx.Renderer(profile=vx.profile.publication())
image = renderer.render_image(scene, size=(1024, 768))
image.save(png_path)
print(f"{png_path}: {nx} x {ny} x {nz} grid, density {density.min():.3f} to {density.max():.3f}")
