"""The project's test LAN: network namespaces on a private bridge with real mDNS responders.
See tests/lan/README.md."""

from .devices import SpecError
from .lab import Lab, LabError, lab_names, owner_alive, residue, teardown, unavailable

__all__ = ['Lab', 'LabError', 'SpecError', 'lab_names', 'owner_alive', 'residue', 'teardown', 'unavailable']
