"""A whole OpenCode setup against the stand-in service, run twice: the exact bytes of the
configuration and the credential store, the user's own entries kept, and the backups."""

import os
import re
import stat

import pytest

from scenario import MENU_PROMPT, expected, folder_listing, script_happy_path

# The user's configuration before the first run: comments and trailing commas, a provider of
# their own, and a "quorvanta" entry of an earlier run that they edited by hand.
USER_CONFIG = (
    b"// my OpenCode settings\n"
    b"{\n"
    b'  "$schema": "https://opencode.ai/config.json",\n'
    b'  "provider": {\n'
    b'    "other": {"name": "Other", "options": {"baseURL": "http://other.example/v1",'
    b' "timeout": 1.50}},\n'
    b'    "quorvanta": {"name": "Old", "options": {"baseURL": "http://old/v1", "extra": true}},\n'
    b"  },\n"
    b'  "theme": "dark", /* last */\n'
    b"}\n"
)
# Present beside the .jsonc file, which takes precedence; it must stay as it is.
IGNORED_CONFIG = b'{"provider": {}}'
USER_AUTH = (
    b'{"other": {"type": "api", "key": "o-1"}, "quorvanta": {"type": "oauth", "refresh": "r"}}'
)


def _run(home, service, key, endpoint):
    with home.start("--endpoint", endpoint) as run:
        run.enter_key(key + "\r")
        run.expect(MENU_PROMPT)
        run.type_line("1")
        code = run.finish()
        assert run.stderr == b""
    assert re.match(
        rb"\AQuorvanta API key: \r\n" + re.escape(MENU_PROMPT)
        + rb"\[\d\d:\d\d:\d\d INF\] Quorvanta setup completed\.\r\nPress Enter to exit\.\r\n\Z",
        run.stdout,
    ), run.stdout
    assert code == 0
    return run


def test_opencode_setup_twice(home, service, opencode_folders):
    script_happy_path(service, "/api")
    config_folder, data_folder = opencode_folders
    config_folder.mkdir()
    data_folder.mkdir()
    (config_folder / "opencode.jsonc").write_bytes(USER_CONFIG)
    (config_folder / "opencode.json").write_bytes(IGNORED_CONFIG)
    (data_folder / "auth.json").write_bytes(USER_AUTH)
    base_url = service.base_url + "/api/v1"
    first_key, second_key = "qk+1<&>", "qk-second"

    _run(home, service, first_key, service.base_url + "/api//")
    assert [(r.path, r.header("Authorization")) for r in service.requests] == [
        ("/api/v1/check", "Bearer " + first_key),
        ("/api/v1/models", "Bearer " + first_key),
    ]
    first_config = expected("opencode_config.json", BASE_URL=base_url)
    first_auth = expected("opencode_auth.json", KEY="qk\\u002B1\\u003C\\u0026\\u003E")
    assert (config_folder / "opencode.jsonc").read_bytes() == first_config
    assert (config_folder / "opencode.jsonc.bak").read_bytes() == USER_CONFIG
    assert (config_folder / "opencode.json").read_bytes() == IGNORED_CONFIG
    assert (data_folder / "auth.json").read_bytes() == first_auth
    assert (data_folder / "auth.json.bak").read_bytes() == USER_AUTH
    assert folder_listing(config_folder) == ["opencode.json", "opencode.jsonc",
                                             "opencode.jsonc.bak"]
    assert folder_listing(data_folder) == ["auth.json", "auth.json.bak"]

    _run(home, service, second_key, service.base_url + "/api//")
    assert (config_folder / "opencode.jsonc").read_bytes() == first_config
    assert (config_folder / "opencode.jsonc.bak").read_bytes() == first_config
    assert (data_folder / "auth.json").read_bytes() == expected("opencode_auth.json",
                                                                KEY=second_key)
    assert (data_folder / "auth.json.bak").read_bytes() == first_auth
    assert folder_listing(config_folder) == ["opencode.json", "opencode.jsonc",
                                             "opencode.jsonc.bak"]
    assert folder_listing(data_folder) == ["auth.json", "auth.json.bak"]
    if not home.target.is_windows:
        # The store and its backup hold keys: owner only, as OpenCode keeps the store itself.
        for name in ("auth.json", "auth.json.bak"):
            assert stat.S_IMODE(os.stat(data_folder / name).st_mode) == 0o600, name


def test_opencode_setup_creates_missing_files(home, service, opencode_folders):
    config_folder, data_folder = opencode_folders
    _run(home, service, "qk-new", service.base_url)
    assert (config_folder / "opencode.json").read_bytes() == expected(
        "opencode_config_new.json", BASE_URL=service.base_url + "/v1"
    )
    assert (data_folder / "auth.json").read_bytes() == (
        b'{\r\n  "quorvanta": {\r\n    "type": "api",\r\n    "key": "qk-new"\r\n  },\r\n'
        b'  "quorvanta-anth": {\r\n    "type": "api",\r\n    "key": "qk-new"\r\n  }\r\n}'
    )
    assert folder_listing(config_folder) == ["opencode.json"]
    assert folder_listing(data_folder) == ["auth.json"]


def test_opencode_folders_default_to_the_profile(home, service, profile_opencode_folders):
    # Where OpenCode itself looks when the XDG variables are not set, on Windows too.
    config_folder, data_folder = profile_opencode_folders
    with home.start("--endpoint", service.base_url,
                    unset=("XDG_CONFIG_HOME", "XDG_DATA_HOME")) as run:
        run.enter_key("qk-home\r")
        run.expect(MENU_PROMPT)
        run.type_line("")
        assert run.finish() == 0
    assert (config_folder / "opencode.json").read_bytes() == expected(
        "opencode_config_new.json", BASE_URL=service.base_url + "/v1")
    assert b'"key": "qk-home"' in (data_folder / "auth.json").read_bytes()
    assert not any(home.config.iterdir()) and not any(home.data.iterdir())
