"""Files scanned across a local Dask cluster of two worker processes, against the program."""

import pytest

distributed = pytest.importorskip("distributed")

from letterruns.distributed import part_offsets, scan_file, scan_files  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def test_parts_fall_on_multiples_of_511():
    assert part_offsets(0, 4) == [(0, 0)]
    assert part_offsets(2045, 2) == [(0, 1022), (1022, 1022), (2044, 1)]
    with pytest.raises(ValueError):
        part_offsets(10, 0)


def test_files_joined_in_order_match_the_program(client, tmp_path, program, seeded_input):
    sizes = {"text": 3_000_000, "random_bytes": 2_500_001, "border_runs": 511 * 977, "letters_only": 0}
    paths, expected = [], []
    for seed, (family, size) in enumerate(sizes.items()):
        data = seeded_input(family, seed, size)
        path = tmp_path / f"{family}.bin"
        path.write_bytes(data)
        paths.append(str(path))
        expected.append(program(data))
    # Small parts, so that every file is cut many times and the workers share them.
    results = scan_files(paths, client, part_chunks=397)
    assert results == expected
    assert scan_file("file://" + paths[0], client, part_chunks=5000) == expected[0]
