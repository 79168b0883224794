"""Float-array conversion: a float64 numpy array (one bulk copy) against a
Python list of the same floats (read item by item).

offset_range with a one-element offsets array does O(1) work after converting
`values`, so its time is the conversion; data_range adds a full pass."""

import numpy as np

import _tarnwick_core as tw
from table import record
from timing import best


def main():
    n = 1_000_000
    arr = np.random.default_rng(0).normal(size=n)
    lst = arr.tolist()
    one = np.zeros(1)
    assert tw.data_range(arr) == tw.data_range(lst)
    conv_arr = best(lambda: tw.offset_range(arr, one), 21)
    conv_list = best(lambda: tw.offset_range(lst, one), 21)
    np_list = best(lambda: np.asarray(lst, dtype=np.float64))
    print(f"convert 10^6 floats: numpy array {conv_arr * 1e3:.3f} ms, list {conv_list * 1e3:.3f} ms "
          f"-> array path {conv_list / conv_arr:.1f}x faster")
    print(f"  (numpy's own list->array conversion: {np_list * 1e3:.3f} ms, "
          f"{np_list / conv_list:.1f}x slower than our per-item path)")
    full_arr = best(lambda: tw.data_range(arr), 21)
    np_minmax = best(lambda: (np.nanmin(arr), np.nanmax(arr)), 21)
    print(f"data_range of 10^6: {full_arr * 1e3:.3f} ms; numpy nanmin+nanmax {np_minmax * 1e3:.3f} ms "
          f"(ratio numpy/ours {np_minmax / full_arr:.2f}x)")
    record("convert 10^6 floats from a list", conv_list, np_list,
           peer_name="numpy.asarray")


if __name__ == "__main__":
    main()
