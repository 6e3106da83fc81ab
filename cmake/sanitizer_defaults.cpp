// Run-time defaults of the sanitizers, linked into every executable of a sanitizer build: the first
// report ends the program with exit status 66, which no program of ours uses, so a report fails its
// test even where only the exit status is checked. ASAN_OPTIONS etc. still override them.
extern "C" {
const char* __asan_default_options();
const char* __ubsan_default_options();
const char* __tsan_default_options();

__attribute__((used)) const char* __asan_default_options() {
  return "halt_on_error=1:exitcode=66:detect_leaks=1:"
         "check_initialization_order=1:strict_init_order=1";
}
__attribute__((used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:exitcode=66";
}
__attribute__((used)) const char* __tsan_default_options() {
  return "halt_on_error=1:exitcode=66:second_deadlock_stack=1";
}
}
