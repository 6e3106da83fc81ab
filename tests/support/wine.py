"""How a Windows build run under Wine (cmake/wine-run.sh) sees the Unix files a test gives it."""


def windows_path(path):
    """An absolute Unix PATH as the Windows program sees it: Wine's drive Z: is the Unix root."""
    return 'Z:' + path.replace('/', '\\')


def program_path(path, emulator):
    """PATH as the program under test sees it: the Windows form when it runs under EMULATOR."""
    return windows_path(path) if emulator else path
