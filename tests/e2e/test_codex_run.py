"""A whole Codex setup against the stand-in service, run twice: the three files byte for byte,
the user's own settings kept between the managed blocks, the same configuration again on the
second run with the first in its backup, and then Codex's own use of the result: the
authentication command read from config.toml prints exactly the key."""

import os
import re
import stat
import subprocess
import tomllib

import pytest

from scenario import (
    MENU_PROMPT,
    MODEL_LIST_LINES,
    MODEL_PROMPT,
    expected,
    folder_listing,
    script_happy_path,
)

# The user's configuration, LF line breaks: settings of an earlier setup (a root "model" line,
# a provider table outside any managed block, a profile's "model" line) among their own.
USER_CONFIG = (
    b'model = "gpt-old"\n'
    b'approval_policy = "never"\n'
    b"\n"
    b"[model_providers.quorvanta]\n"
    b'name = "old"\n'
    b'base_url = "http://old/v1"\n'
    b"\n"
    b"[profiles.deep]\n"
    b'model = "gpt-deep"\n'
    b'model_reasoning_summary = "auto"\n'
)
USER_CONFIG_KEPT = b'approval_policy = "never"\n\n[profiles.deep]\nmodel_reasoning_summary = "auto"'
OLD_CATALOG = b"not even JSON {"

# The whole console output of a Codex setup that completes.
COMPLETED_CODEX_DIALOGUE = re.compile(
    rb"\AQuorvanta API key: \r\n" + re.escape(MENU_PROMPT + MODEL_LIST_LINES + MODEL_PROMPT)
    + rb"\[\d\d:\d\d:\d\d INF\] Quorvanta setup completed\.\r\nPress Enter to exit\.\r\n\Z"
)


def _toml_string(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _expected_config(home, endpoint, model_id):
    target = home.target
    separator = "\\" if target.is_windows else "/"
    codex_home = target.native_path(home.codex)
    catalog = codex_home + separator + "quorvanta-models-cache.json"
    credential = codex_home + separator + "quorvanta-credentials"
    if target.is_windows:
        executable = target.native_path(os.path.abspath(target.executable))
    else:
        executable = os.path.realpath(target.executable)
    root = "\n".join([
        "# BEGIN QUORVANTA ROOT MANAGED BLOCK",
        "model = " + _toml_string(model_id),
        'model_provider = "quorvanta"',
        'model_reasoning_effort = "medium"',
        "model_catalog_json = " + _toml_string(catalog),
        "# END QUORVANTA MANAGED BLOCK",
    ])
    provider = "\n".join([
        "# BEGIN QUORVANTA PROVIDER MANAGED BLOCK",
        "[model_providers.quorvanta]",
        'name = "Quorvanta"',
        "base_url = " + _toml_string(endpoint + "/v1"),
        'wire_api = "responses"',
        "",
        "[model_providers.quorvanta.auth]",
        "command = " + _toml_string(executable),
        'args = ["--print-codex-key", "--credential", ' + _toml_string(credential) + "]",
        "# END QUORVANTA MANAGED BLOCK",
    ])
    return (root + "\r\n\r\n").encode() + USER_CONFIG_KEPT + ("\r\n\r\n" + provider + "\r\n").encode()


def _codex_dialogue(home, endpoint, key, model_answer):
    """Types the key, picks Codex and answers the model prompt: (console output, exit code)."""
    with home.start("--endpoint", endpoint) as run:
        run.enter_key(key + "\r")
        run.expect(MENU_PROMPT)
        run.type_line("2")
        run.expect(MODEL_PROMPT)
        run.type_line(model_answer)
        code = run.finish()
        assert run.stderr == b""
    return run.stdout, code


def _run(home, endpoint, key, model_answer):
    stdout, code = _codex_dialogue(home, endpoint, key, model_answer)
    assert COMPLETED_CODEX_DIALOGUE.match(stdout), stdout
    assert code == 0


def test_codex_setup_twice_and_the_key_fetched_back(home, service, tmp_path):
    script_happy_path(service, "/api")
    home.codex.mkdir()
    (home.codex / "config.toml").write_bytes(USER_CONFIG)
    (home.codex / "quorvanta-models-cache.json").write_bytes(OLD_CATALOG)
    endpoint = service.base_url + "/api"
    first_key, second_key = "qk-codex+1", "qk-codex-2"

    # The third model by a signed, padded number.
    _run(home, service.base_url + "/api//", first_key, " +3 ")
    assert [(r.path, r.header("Authorization")) for r in service.requests] == [
        ("/api/v1/check", "Bearer " + first_key),
        ("/api/v1/models", "Bearer " + first_key),
    ]
    config = _expected_config(home, endpoint, "qv-code")
    catalog = expected("codex_catalog.json")
    files = {p.name: p.read_bytes() for p in home.codex.iterdir()}
    assert files == {
        "quorvanta-credentials": first_key.encode(),
        "config.toml": config,
        "config.toml.bak": USER_CONFIG,
        "quorvanta-models-cache.json": catalog,
        "quorvanta-models-cache.json.bak": OLD_CATALOG,
    }

    _run(home, service.base_url + "/api//", second_key, "3")
    assert folder_listing(home.codex) == [
        "config.toml", "config.toml.bak", "quorvanta-credentials", "quorvanta-credentials.bak",
        "quorvanta-models-cache.json", "quorvanta-models-cache.json.bak",
    ]
    files = {p.name: p.read_bytes() for p in home.codex.iterdir()}
    assert files["config.toml"] == config
    assert files["config.toml.bak"] == config
    assert files["quorvanta-models-cache.json"] == catalog
    assert files["quorvanta-models-cache.json.bak"] == catalog
    assert files["quorvanta-credentials"] == second_key.encode()
    assert files["quorvanta-credentials.bak"] == first_key.encode()
    if not home.target.is_windows:
        # Both hold a key: owner only, the backup too.
        for name in ("quorvanta-credentials", "quorvanta-credentials.bak"):
            assert stat.S_IMODE(os.stat(home.codex / name).st_mode) == 0o600, name

    # What Codex does: run the command with its arguments, from a folder of its own.
    written = tomllib.loads((home.codex / "config.toml").read_text(encoding="utf-8"))
    auth = written["model_providers"]["quorvanta"]["auth"]
    command = [auth["command"]] + auth["args"]
    if home.target.is_windows:
        command = ["wine"] + command
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    fetched = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                             env=home.env, cwd=elsewhere, timeout=60)
    assert (fetched.stdout, fetched.stderr, fetched.returncode) == (second_key.encode(), b"", 0)


def test_codex_setup_without_earlier_files(home, service):
    _run(home, service.base_url, "qk-fresh", "")
    config = (home.codex / "config.toml").read_bytes()
    # The ROOT block, four line breaks, the PROVIDER block: nothing of the user's between.
    assert b"# END QUORVANTA MANAGED BLOCK\r\n\r\n\r\n\r\n# BEGIN QUORVANTA PROVIDER" in config
    assert b'\nmodel = "qv-large"\n' in config
    assert b'base_url = "' + service.base_url.encode() + b'/v1"' in config
    assert folder_listing(home.codex) == ["config.toml", "quorvanta-credentials",
                                          "quorvanta-models-cache.json"]
    assert (home.codex / "quorvanta-credentials").read_bytes() == b"qk-fresh"
    assert (home.codex / "quorvanta-models-cache.json").read_bytes() == expected(
        "codex_catalog.json")


def test_invalid_result_leaves_config_unchanged(home, service):
    # A sub-table of the legacy provider table survives the cleaning, so the new PROVIDER block
    # would define it twice: the key is stored first, then nothing else is written.
    user_config = (
        b'[model_providers.quorvanta]\nname = "old"\n\n'
        b'[model_providers.quorvanta.auth]\ncommand = "old"\n'
    )
    home.codex.mkdir()
    (home.codex / "config.toml").write_bytes(user_config)
    stdout, code = _codex_dialogue(home, service.base_url, "qk-invalid", "1")
    assert re.search(
        rb"\] Setup failed\.\r\n[^\r\n]*Generated TOML failed validation: "
        rb"Generated Quorvanta config\(\d+,\d+\) : error : ",
        stdout,
    ), stdout
    assert b"qk-invalid" not in stdout
    assert code == 1
    assert folder_listing(home.codex) == ["config.toml", "quorvanta-credentials"]
    assert (home.codex / "config.toml").read_bytes() == user_config
    assert (home.codex / "quorvanta-credentials").read_bytes() == b"qk-invalid"


@pytest.mark.parametrize("arrays", [63, 64])
def test_nesting_limit_of_the_earlier_config(home, service, arrays):
    # Arrays may nest 63 deep, 64 levels with the document; one more is the parser's own
    # failure, reported as it is, and config.toml stays as it was.
    user_config = b"deep = " + b"[" * arrays + b"]" * arrays + b"\n"
    home.codex.mkdir()
    (home.codex / "config.toml").write_bytes(user_config)
    stdout, code = _codex_dialogue(home, service.base_url, "qk-deep", "1")
    if arrays == 63:
        assert COMPLETED_CODEX_DIALOGUE.match(stdout), stdout
        assert code == 0
        config = (home.codex / "config.toml").read_bytes()
        kept = b"# END QUORVANTA MANAGED BLOCK\r\n\r\n" + user_config.rstrip() + b"\r\n\r\n"
        assert kept in config
        assert (home.codex / "config.toml.bak").read_bytes() == user_config
        return
    assert re.search(
        rb"\] Setup failed\.\r\nTomlNestingFailure: Error while parsing value: exceeded maximum "
        rb"nested value depth of 64 \(TOML_MAX_NESTED_VALUES\)\r\nPress Enter to exit\.\r\n\Z",
        stdout,
    ), stdout
    assert b"Generated TOML failed validation" not in stdout
    assert code == 1
    assert folder_listing(home.codex) == ["config.toml", "quorvanta-credentials"]
    assert (home.codex / "config.toml").read_bytes() == user_config
    assert (home.codex / "quorvanta-credentials").read_bytes() == b"qk-deep"


def test_codex_home_defaults_to_the_profile(home, service, profile_codex_home):
    folder, named = profile_codex_home
    with home.start("--endpoint", service.base_url, unset=("CODEX_HOME",)) as run:
        run.enter_key("qk-profile\r")
        run.expect(MENU_PROMPT)
        run.type_line("2")
        run.expect(MODEL_PROMPT)
        run.type_line("2")
        assert run.finish() == 0
    assert folder_listing(folder) == ["config.toml", "quorvanta-credentials",
                                      "quorvanta-models-cache.json"]
    assert (folder / "quorvanta-credentials").read_bytes() == b"qk-profile"
    written = tomllib.loads((folder / "config.toml").read_text(encoding="utf-8"))
    separator = "\\" if home.target.is_windows else "/"
    assert written["model"] == "qv-mini"
    assert written["model_catalog_json"] == named + separator + "quorvanta-models-cache.json"
    assert written["model_providers"]["quorvanta"]["auth"]["args"] == [
        "--print-codex-key", "--credential", named + separator + "quorvanta-credentials"]
    assert not home.codex.exists()


def test_answers_typed_ahead_are_kept(home, service):
    # Key, menu answer, model number and the final Enter in one burst, as a paste gives them:
    # nothing typed ahead is lost when the terminal leaves key mode.
    with home.start("--endpoint", service.base_url) as run:
        run.enter_key("qk-ahead\r2\r3\r\r")
        code = run.wait()
        assert run.stderr == b""
    assert COMPLETED_CODEX_DIALOGUE.match(run.stdout), run.stdout
    assert code == 0
    written = tomllib.loads((home.codex / "config.toml").read_text(encoding="utf-8"))
    assert written["model"] == "qv-code"
    assert (home.codex / "quorvanta-credentials").read_bytes() == b"qk-ahead"
