"""Sanitizer settings for a program that draws through the system's software OpenGL driver (Mesa
llvmpipe): the driver's own threads are not ours to check under ThreadSanitizer, and it is unloaded
at exit, so LeakSanitizer cannot tell its few leftover allocations from ours (our code's leaks are
checked by the unit tests). Memory errors are still reported."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def gl_sanitizer_env(program):
    """Environment additions for running PROGRAM, by the sanitizer it was built with (if any)."""
    with open(program, 'rb') as f:
        image = f.read()
    if b'__asan_init' in image:
        return {'ASAN_OPTIONS': 'detect_leaks=0'}
    if b'__tsan_init' in image:
        return {'TSAN_OPTIONS': 'suppressions=' + os.path.join(HERE, 'gl-driver.tsan.supp')}
    return {}
