"""What the Python test programs share: a list of named checks that prints each result as it comes
and counts the failures, and the exit statuses CTest reads (SKIP is the tests' SKIP_RETURN_CODE)."""

PASSED, FAILED, SKIP = 0, 1, 77


class Checks:
    def __init__(self, label=''):
        self.label, self.passed, self.failed = label, 0, 0

    def expect(self, what, ok, detail=''):
        """Records one check; DETAIL, shown only on failure, says what was seen instead."""
        name = f'{self.label}: {what}' if self.label else what
        shown = detail if isinstance(detail, str) else repr(detail)
        print(f'{"PASS" if ok else "FAIL"} {name}' + ('' if ok or not shown else f'\n  {shown}'), flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok

    def expect_equal(self, what, got, want):
        return self.expect(what, got == want, f'want {want!r}\n  got  {got!r}')

    def exit_status(self):
        """Prints the tally and returns the program's exit status."""
        print(f'{self.label + ": " if self.label else ""}{self.passed} passed, {self.failed} failed')
        return FAILED if self.failed else PASSED
