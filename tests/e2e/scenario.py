"""What the runs against the stand-in service share: the service's model list, how the
program shows it, and the expected files."""

import pathlib

from stand_in_service import Reply

DATA = pathlib.Path(__file__).resolve().parent / "data"
MODELS_BODY = (DATA / "models.json").read_bytes()

MODEL_LIST_LINES = (
    b"Available Quorvanta models:\r\n"
    b"  1. Quorvanta Large & Fast+ (qv-large)\r\n"
    b"  2. qv-mini (qv-mini)\r\n"
    b"  3.  (qv-code)\r\n"
    b"  4. Plain <v2> (qv-plain)\r\n"
)
MENU_PROMPT = b"Configure (1) OpenCode or (2) Codex [1]: "
MODEL_PROMPT = b"Codex default model [1]: "


def script_happy_path(service, prefix=""):
    service.script(prefix + "/v1/check", Reply(status=200, reason="OK", body=b""))
    service.script(
        prefix + "/v1/models",
        Reply(status=200, reason="OK", headers=[("Content-Type", "application/json")],
              body=MODELS_BODY),
    )


def expected(name, **replacements):
    """An expected file of data/, with its @NAME@ placeholders filled in."""
    text = (DATA / name).read_bytes()
    for placeholder, value in replacements.items():
        text = text.replace(f"@{placeholder}@".encode(), value.encode())
    return text


def folder_listing(folder):
    """File names in a folder, temporary files of the atomic write shown by their pattern."""
    import re

    names = []
    for path in sorted(folder.iterdir()):
        names.append(re.sub(r"\.tmp-[0-9a-f]{32}$", ".tmp-<guid>", path.name))
    return names
