"""Time of one import of MODULE in this fresh process: wall seconds and the
CPU seconds of the whole process (every thread) spent by the import.

    import_time.py MODULE

Prints {"seconds", "cpu_seconds", "numpy_imported"}.
"""
import importlib
import json
import resource
import sys
import time


def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    name = sys.argv[1]
    cpu_start = cpu()
    start = time.perf_counter()
    importlib.import_module(name)
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "cpu_seconds": cpu() - cpu_start,
                      "numpy_imported": "numpy" in sys.modules}))


if __name__ == "__main__":
    main()
