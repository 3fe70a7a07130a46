"""Expectations checked at the end: a backend that keeps some rules and
breaks others; the program's status, its lines and the JUnit XML say which."""
import os
import xml.etree.ElementTree as ElementTree

import pytest

from test_palisor import Backend, poll485


@pytest.fixture(autouse=True)
def headless_only(request):
    if "palisor-headless" not in os.path.basename(request.config.getoption("--palisor-exe") or ""):
        pytest.skip("--expect is palisor-headless's")

RULES = """
[[expect]]
target = "485:5"
polled_every = 30
returns_within = 30
no_bad_crc = true

[[expect]]
target = "485"
min_silence = 3.5

[[expect]]
target = "485:5"
max_retries = 3
"""


def run_backend(p, retries, gap):
    backend = Backend(p.port485)
    try:
        for _ in range(3):
            assert len(backend.poll(poll485(5), 33)) == 33
        p.fault("485:5", "silent count=%d" % (retries + 1))
        for _ in range(retries + 1):
            assert backend.poll(poll485(5), 33, deadline=0.2) == b""
        assert len(backend.poll(poll485(5), 33)) == 33
        if gap:  # two requests without the 3.5 characters between them
            assert len(backend.poll(poll485(5) + poll485(5), 66)) == 66
    finally:
        backend.close()


def test_broken_and_kept_rules(palisor_factory, tmp_path):
    rules = tmp_path / "rules.toml"
    rules.write_text(RULES)
    junit = tmp_path / "junit.xml"
    config = {"val485_Addr1": 5, "val485_Value1": "1"}
    p = palisor_factory(config=config, args=["--expect", str(rules), "--junit", str(junit)])
    run_backend(p, retries=4, gap=True)
    assert p.close() == 1  # SIGTERM: checked, and some broke
    suite = ElementTree.parse(junit).getroot().find("testsuite")
    assert suite.get("tests") == "5" and suite.get("failures") == "2"
    failed = {case.get("name"): case.find("failure").get("message")
              for case in suite.findall("testcase") if case.find("failure") is not None}
    assert failed == {"485: no request after less than 3.5 characters of quiet":
                      failed.get("485: no request after less than 3.5 characters of quiet"),
                      "485:5: no silent spell retried more than 3 times": "a silent spell retried 4 times"}
    assert "characters of quiet" in failed["485: no request after less than 3.5 characters of quiet"]

    kept = palisor_factory(config=config, args=["--expect", str(rules), "--junit", str(junit)])
    run_backend(kept, retries=2, gap=False)
    assert kept.close() == 0
    suite = ElementTree.parse(junit).getroot().find("testsuite")
    assert suite.get("failures") == "0"


def test_a_refused_file_ends_the_start(palisor_factory, tmp_path):
    bad = tmp_path / "bad.toml"
    bad.write_text('[[expect]]\ntarget = "485:5"\npoled_every = 2\n')
    try:
        palisor_factory(args=["--expect", str(bad)])
    except Exception as e:  # PalisorError: the program's own sentence
        assert "bad.toml:3: unknown rule 'poled_every'" in str(e)
    else:
        raise AssertionError("a wrong rule was taken")
