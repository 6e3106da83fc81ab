// A stand-in for reg.exe. For the verb in its first argument it looks beside itself for
// <verb>.hang (then sleeps a minute), <verb>.stderr (bytes written to standard error) and
// <verb>.exit (the exit code, 0 without it). It always writes a line to standard output, which
// must never show up in a message.
#pragma once

int run_fake_reg(int argc, char** argv);
