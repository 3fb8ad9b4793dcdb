#!/usr/bin/env python3
"""Refuses a builder identity file that the launcher could not use: it is embedded as it is."""
import json
import re
import sys

DIGEST = re.compile(r"[0-9a-f]{64}")


def problem(path: str):
    try:
        with open(path, encoding="utf-8") as f:
            identity = json.load(f)
    except (OSError, ValueError) as e:
        return f"cannot be read as JSON: {e}"
    if not isinstance(identity, dict) or list(identity) != ["schema_version", "revision", "required_inputs"]:
        return "must be an object with schema_version, revision and required_inputs, in that order"
    if identity["schema_version"] != 1 or type(identity["schema_version"]) is not int:
        return "schema_version must be 1"
    if not isinstance(identity["revision"], str) or not identity["revision"]:
        return "revision must be a non-empty string"
    inputs = identity["required_inputs"]
    if not isinstance(inputs, dict) or not inputs:
        return "required_inputs must name at least one input"
    for path, digest in inputs.items():
        if not isinstance(digest, str) or not DIGEST.fullmatch(digest):
            return f"the digest of {path} must be 64 lowercase hex digits"
    return None


if __name__ == "__main__":
    found = problem(sys.argv[1])
    if found:
        sys.exit(f"builder identity {sys.argv[1]}: {found}")
