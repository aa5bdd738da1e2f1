"""On Linux the key entry switches the user's terminal off echo and line mode; whatever ends
the entry must give the terminal back as it was. (Under Wine the console, not the program,
owns the terminal's modes.)

The signals go to the program's process directly: typed into the terminal, Ctrl+C would
signal the whole process group."""

import signal
import termios

import pytest


def _modes(run, attributes=None):
    attributes = attributes or termios.tcgetattr(run.master)
    return attributes[0], attributes[3]  # input and local flags


@pytest.mark.parametrize("target", ["linux"], indirect=True)
@pytest.mark.parametrize("ending", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_signal_during_key_entry_restores_the_terminal(home, ending):
    with home.start("--endpoint", "") as run:
        before = _modes(run, run.initial_modes)
        run.wait_for_key_entry()
        assert _modes(run) != before
        run.type("qk-half")
        run.process.send_signal(ending)
        code = run.wait()
        assert _modes(run) == before
    # It dies by the signal, as it would have without restoring.
    assert code == -ending
    assert run.stdout == b"Quorvanta API key: "


@pytest.mark.parametrize("target", ["linux"], indirect=True)
def test_enter_restores_the_terminal_before_the_next_prompt(home):
    with home.start("--endpoint", "") as run:
        before = _modes(run, run.initial_modes)
        run.enter_key("qk-1\r")
        run.expect("Press Enter to exit.\r\n")
        assert _modes(run) == before
        run.type_line()
        assert run.wait() == 1
