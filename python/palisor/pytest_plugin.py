"""pytest fixtures: `palisor` (a fresh Palisor per test) and `palisor_factory`
(several per test). Each lives in a temporary folder of its own, so tests run
side by side under `pytest -n`. The program: --palisor-exe, else
$PALISOR_EXE, else palisor-headless on PATH. A failing test's report ends
with the last lines of each of its Palisors' event logs."""
import pytest

from palisor import Palisor, find_program



def pytest_addoption(parser):
    parser.addoption("--palisor-exe", default=None, help="the Palisor program the fixtures start "
                     "(default: $PALISOR_EXE, else palisor-headless on PATH)")


def _started(request):
    node = request.node
    if not hasattr(node, "_palisors"):
        node._palisors = []
    return node._palisors


@pytest.fixture
def palisor_factory(request):
    """Starts Palisors for this test: palisor_factory(config=..., line=...);
    every one is ended and its folder removed when the test ends, pass or fail."""
    exe = request.config.getoption("--palisor-exe")
    started = []

    def make(**options):
        options.setdefault("exe", find_program(exe))
        p = Palisor(**options)
        started.append(p)
        _started(request).append(p)
        return p

    yield make
    for p in started:
        p.close()


@pytest.fixture
def palisor(palisor_factory):
    """A fresh palisor-headless on two virtual ports: .port232, .port485."""
    return palisor_factory()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when != "call" or not report.failed:
        return
    for n, p in enumerate(getattr(item, "_palisors", []), 1):
        lines = "".join(p.last_events(20)) or "(no polls)\n"
        report.sections.append(("palisor %d: the event log's last lines" % n, lines))
