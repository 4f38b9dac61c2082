
import numpy as np
import pytest

import trevanix._native as native
from trevanix_testdata import TESTDATA


geometry = native.geometry
analysis = native.analysis


@pytest.fixture(scope="module")
def aki():
    return native.read(TESTDATA / "1aki.cif")


@pytest.fixture(scope="module")
def trp_cage():
    return native.read(TESTDATA / "1l2y.cif")


def rotation(axis, angle):
    x, y, z = np.asarray(axis, dtype=np.float64) / np.linalg.norm(axis)
    c, s, t = np.cos(angle), np.sin(angle), 1.0 - np.cos(angle)
    return np.array(
        [
            [t * x * x + c, t * x * y - s * z, t * x * z + s * y],
            [t * x * y + s * z, t * y * y + c, t * y * z - s * x],
            [t * x * z - s * y, t * y * z + s * x, t * z * z + c],
        ]
    )


def kabsch_rmsd(a, b):
    """Reference: SVD of the cross-covariance, with the reflection fixed."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    a = a - a.mean(axis=0)
    b = b - b.mean(axis=0)
    u, _, vt = np.linalg.svd(a.T @ b)
    d = np.sign(np.linalg.det(vt.T @ u.T))
    r = vt.T @ np.diag([1.0, 1.0, d]) @ u.T
    return float(np.sqrt(((a @ r.T - b) ** 2).sum(axis=1).mean()))


def brute_force_contacts(coordinates, atoms, cutoff):
    """Pairs of `atoms` by f32 squared distance, (dx² + dy²) + dz²."""
    c = np.asarray(coordinates, dtype=np.float32)[atoms]
    d = c[:, None, :] - c[None, :, :]
    d2 = (d[..., 0] * d[..., 0] + d[..., 1] * d[..., 1]) + d[..., 2] * d[..., 2]
    i, j = np.nonzero(np.triu(d2 <= np.float32(cutoff) * np.float32(cutoff), k=1))
    return np.stack([atoms[i], atoms[j]], axis=1).astype(np.uint32)


def test_signatures_are_the_docstrings():
    assert geometry.centroid.__text_signature__ == "(coordinates)"
    assert geometry.distance_matrix.__text_signature__ == "(a, b=None)"
    assert geometry.rmsd.__text_signature__ == "(a, b)"
    assert analysis.atom_contacts.__text_signature__ == "(source, cutoff)"
    for function in (geometry.centroid, geometry.distance_matrix, geometry.rmsd,
                     analysis.atom_contacts):
        assert function.__doc__ is None


# --- centroid ----------------------------------------------------------------


def test_centroid_of_structure_is_float64_mean_of_coordinates(aki):
    got = geometry.centroid(aki)
    assert got.dtype == np.float64 and got.shape == (3,)
    expected = aki.coordinates.astype(np.float64).mean(axis=0)
    np.testing.assert_allclose(got, expected, rtol=1e-13, atol=1e-12)


def test_centroid_of_selection_and_array(aki):
    ca = aki.select("name CA")
    expected = ca.to_coordinates().astype(np.float64).mean(axis=0)
    np.testing.assert_allclose(geometry.centroid(ca), expected, rtol=1e-13)
    points = [[1, 2, 3], [3, 2, 1], [2, 8, 2]]
    np.testing.assert_array_equal(geometry.centroid(points), [2.0, 4.0, 2.0])
    # Keyword form and a non-contiguous view.
    view = aki.coordinates[::7]
    np.testing.assert_allclose(
        geometry.centroid(coordinates=view), view.astype(np.float64).mean(axis=0), rtol=1e-13
    )


# --- distance_matrix -----------------------------------------------------------


def numpy_distances(a, b):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return np.sqrt(((a[:, None, :] - b[None, :, :]) ** 2).sum(axis=-1))


def test_distance_matrix_matches_numpy(aki):
    ca = aki.select("name CA")
    ca_rows = ca.to_coordinates()
    got = geometry.distance_matrix(ca, aki)
    assert got.dtype == np.float64 and got.shape == (129, 1079)
    np.testing.assert_allclose(got, numpy_distances(ca_rows, aki.coordinates), rtol=1e-14)

    square = geometry.distance_matrix(ca)
    assert square.shape == (129, 129)
    np.testing.assert_allclose(square, numpy_distances(ca_rows, ca_rows), rtol=1e-14)
    np.testing.assert_array_equal(np.diag(square), 0.0)

    a = np.array([[0.0, 0.0, 0.0], [3.0, 4.0, 0.0]])
    b = np.array([[0.0, 0.0, 12.0]])
    np.testing.assert_array_equal(geometry.distance_matrix(a=a, b=b), [[12.0], [13.0]])


# --- rmsd ----------------------------------------------------------------------


def test_rmsd_of_rotated_shifted_copy_is_zero(aki):
    coordinates = aki.coordinates.astype(np.float64)
    for axis, angle in [((1, 2, 3), 0.9), ((0, 0, 1), np.pi), ((-1, 0.5, 0.2), 2.8)]:
        moved = coordinates @ rotation(axis, angle).T + np.array([30.0, -12.5, 4.0])
        assert geometry.rmsd(aki, moved) < 1e-6
        assert geometry.rmsd(moved, aki) < 1e-6


def test_rmsd_of_mirror_image_is_positive(aki):
    mirrored = aki.coordinates.astype(np.float64) * np.array([-1.0, 1.0, 1.0])
    got = geometry.rmsd(aki, mirrored)
    assert got > 1.0
    assert got == pytest.approx(kabsch_rmsd(aki.coordinates, mirrored), rel=1e-9)


def test_rmsd_between_models_matches_svd_reference(trp_cage):
    every_atom = trp_cage.select("all")
    model0 = trp_cage.coordinates
    model1 = every_atom.to_coordinates(model=1)
    assert model0.shape == model1.shape and len(model0) > 0
    expected = kabsch_rmsd(model0, model1)
    assert expected > 0.1
    assert geometry.rmsd(trp_cage, model1) == pytest.approx(expected, rel=1e-9, abs=1e-12)
    assert geometry.rmsd(every_atom, model1) == pytest.approx(expected, rel=1e-9, abs=1e-12)


# --- atom_contacts -------------------------------------------------------------


def test_atom_contacts_of_structure_equal_brute_force(aki):
    got = analysis.atom_contacts(aki, 3.5)
    assert got.dtype == np.uint32 and got.ndim == 2 and got.shape[1] == 2
    expected = brute_force_contacts(aki.coordinates, np.arange(1079), 3.5)
    assert len(expected) > 1000
    np.testing.assert_array_equal(got, expected)


def test_atom_contacts_of_selection_use_atom_indices(aki):
    selection = aki.select("name CA or name N or name O")
    got = analysis.atom_contacts(selection, 3.0)
    expected = brute_force_contacts(aki.coordinates, selection.indices.astype(np.int64), 3.0)
    assert len(expected) > 100
    np.testing.assert_array_equal(got, expected)
    # A cutoff of 0 finds nothing among distinct positions: an empty (0, 2).
    none = analysis.atom_contacts(selection, 0.0)
    assert none.shape == (0, 2) and none.dtype == np.uint32


@pytest.mark.parametrize("cutoff", [float("nan"), float("inf"), -1.0])
def test_atom_contacts_refuse_bad_cutoffs(aki, cutoff):
    with pytest.raises(ValueError, match="^cutoff must be finite and not negative$"):
        analysis.atom_contacts(aki, cutoff)


# --- refused input -------------------------------------------------------------


def test_rmsd_of_lengths_three_and_four():
    with pytest.raises(ValueError, match="^point sets differ in length: 3 and 4 points$"):
        geometry.rmsd(np.zeros((3, 3)), np.ones((4, 3)))


@pytest.mark.parametrize(
    "call, exception, text",
    [
        (lambda s: geometry.centroid(np.zeros((0, 3))), ValueError, "point set is empty"),
        (lambda s: geometry.centroid(s.select("none")), ValueError, "point set is empty"),
        (lambda s: geometry.distance_matrix(s, np.zeros((0, 3))), ValueError,
         "point set is empty"),
        (lambda s: geometry.rmsd(np.empty((0, 3)), np.empty((0, 3))), ValueError, "point set is empty"),
        (lambda s: analysis.atom_contacts(s.select("none"), 2.0), ValueError,
         "point set is empty"),
        (lambda s: geometry.centroid([[0, 0, 0], [1, np.nan, 0]]), ValueError,
         "coordinate of point 1 is not finite"),
        (lambda s: geometry.rmsd(s, np.full((1079, 3), np.inf)), ValueError,
         "coordinate of point 0 is not finite"),
        (lambda s: geometry.centroid(np.zeros((4, 2))), ValueError,
         "centroid() argument 'coordinates' must hold (n, 3) coordinates"),
        (lambda s: geometry.distance_matrix(s, np.zeros(3)), ValueError,
         "distance_matrix() argument 'b' must hold (n, 3) coordinates"),
        (lambda s: geometry.centroid(object()), TypeError,
         "centroid() argument 'coordinates' must be a Structure, a Selection or an (n, 3) "
         "array, not object"),
        (lambda s: analysis.atom_contacts(np.zeros((2, 3)), 1.0), TypeError,
         "atom_contacts() argument 'source' must be a Structure or a Selection, "
         "not numpy.ndarray"),
    ],
)
def test_refused_input(aki, call, exception, text):
    with pytest.raises(exception) as excinfo:
        call(aki)
    assert str(excinfo.value) == text


def test_cutoff_must_be_a_number(aki):
    with pytest.raises(TypeError):
        analysis.atom_contacts(aki, "3.5")
