"""A long model list on the console: thousands of lines with names outside ASCII arrive through
the pipe byte for byte, and the number typed picks the model at that position."""

import json
import re
import tomllib

from scenario import MENU_PROMPT, MODEL_PROMPT
from stand_in_service import Reply

# Characters of two, three and four UTF-8 bytes.
NAMES = ["Mod\u00e8le {}", "\u6a21\u578b {}", "Plain <v{}> & more", "Rocket \U0001F680 {}"]
COUNT = 3000


def _piped(text, target):
    """What a pipe receives of text: UTF-8 on Linux; on Windows the console's output code page,
    under Wine here (the suite runs it with LANG=C.UTF-8) the OEM code page 437, with "?" for
    each UTF-16 code unit it has no byte for."""
    if not target.is_windows:
        return text.encode()
    out = bytearray()
    for character in text:
        try:
            out += character.encode("cp437")
        except UnicodeEncodeError:
            out += b"?" * (2 if ord(character) > 0xFFFF else 1)
    return bytes(out)


def _models(target):
    models, lines = [], []
    for n in range(1, COUNT + 1):
        model = {"id": f"qv-{n}", "quorvanta": {"opencode_provider_id": "quorvanta"}}
        if n % 5:
            model["display_name"] = NAMES[n % len(NAMES)].format(n)
        models.append(model)
        shown = model.get("display_name", model["id"])
        lines.append(_piped(f"  {n}. {shown} ({model['id']})\r\n", target))
    # ensure_ascii: every name outside ASCII travels as \u escapes, surrogate pairs included.
    return json.dumps({"data": models}, ensure_ascii=True).encode(), b"".join(lines)


def test_a_long_list_arrives_whole_and_the_number_picks_its_model(home, service):
    body, lines = _models(home.target)
    service.script("/v1/models", Reply(status=200, reason="OK", body=body))
    with home.start("--endpoint", service.base_url) as run:
        run.enter_key("qk-long\r")
        run.expect(MENU_PROMPT)
        run.type_line("2")
        run.expect(MODEL_PROMPT)
        run.type_line(str(COUNT - 1))
        code = run.finish()
        assert run.stderr == b""
    dialogue = (b"Quorvanta API key: \r\n" + MENU_PROMPT + b"Available Quorvanta models:\r\n"
                + lines + MODEL_PROMPT)
    assert run.stdout[:len(dialogue)] == dialogue
    rest = run.stdout[len(dialogue):]
    assert re.fullmatch(rb"\[\d\d:\d\d:\d\d INF\] Quorvanta setup completed\.\r\n"
                        rb"Press Enter to exit\.\r\n", rest), rest
    assert code == 0
    written = tomllib.loads((home.codex / "config.toml").read_text(encoding="utf-8"))
    assert written["model"] == f"qv-{COUNT - 1}"
