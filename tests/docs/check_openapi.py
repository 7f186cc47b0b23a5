#!/usr/bin/python3
"""Checks docs/openapi.yaml against what the server really answers.

Runs end-to-end test programs (the real executable on the substitute ERP and on the Oracle
protocol double) with MEROVAN_ANSWER_CAPTURE set, so that the tests' HTTP client writes down
every answer it receives; then validates each answer's body against the schema the document
gives for its route, method, status and content type, with Debian's python3-jsonschema
(JSON Schema 2020-12, the dialect of OpenAPI 3.1). It also checks that every schema is valid,
that every example matches its schema, that every route was answered with 200 at least once,
and that each documented error status was seen.

usage: check_openapi.py DOCUMENT BIN_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import zlib

import jsonschema
import yaml

# The programs and cases whose answers are checked: together they reach every route and the
# error statuses. The rest of each program is left to its own test run.
RUNS = [
    ("api_http_e2e_test", "ServerProcessTest.OnlineCheck*:ServerProcessTest.AnswersTheWireCases*:"
                          "ServerProcessToken.ConfiguredTokenIsRequired*"),
    ("queries_e2e_test", "*"),
    ("queries_oracle_test", "ListingsOnOracle.*"),
    ("pos_e2e_test", "PosOnSubstituteErp.*:Versions/IntakeVersions.*"),
    ("pos_oracle_test", "*"),
]
STATUSES_TO_SEE = {"200", "400", "401", "404", "405", "413", "500"}


def normalised(target):
    path = target.split("?", 1)[0]
    return "/" + "/".join(part for part in path.split("/") if part)


class Document:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.root = yaml.safe_load(f)
        self.resolver = jsonschema.RefResolver(base_uri="", referrer=self.root)
        self.paths = {}
        for route, item in self.root["paths"].items():
            self.paths[route] = self.deref(item)

    def deref(self, node):
        while isinstance(node, dict) and "$ref" in node and len(node) == 1:
            node = self.resolver.resolve(node["$ref"])[1]
        return node

    def validator(self, schema):
        return jsonschema.Draft202012Validator(schema, resolver=self.resolver)

    def response(self, route, method, status):
        """The response object for an answer, or a text saying why there is none."""
        if route not in self.paths:
            if status == "404":
                return self.deref(self.root["components"]["responses"]["NotFound"])
            return None
        item = self.paths[route]
        if method.lower() not in item:
            if status == "405":
                return self.deref(self.root["components"]["responses"]["MethodNotAllowed"])
            return f"{method} {route} answered {status} but the document has no {method} there"
        responses = item[method.lower()]["responses"]
        if status not in responses:
            return f"{method} {route}: status {status} is not documented"
        return self.deref(responses[status])

    def media_schemas(self):
        """Every (where, schema, example) the document holds under a media type."""
        def walk(node, where):
            if isinstance(node, dict):
                if "schema" in node and ("example" in node or "examples" in node):
                    examples = [node["example"]] if "example" in node else [
                        e["value"] for e in node["examples"].values()]
                    for example in examples:
                        yield where, node["schema"], example
                for key, value in node.items():
                    yield from walk(value, where + "/" + str(key))
            elif isinstance(node, list):
                for i, value in enumerate(node):
                    yield from walk(value, f"{where}/{i}")
        yield from walk(self.root, "#")


def body_of(content_encoding, data):
    if content_encoding == "gzip":
        return zlib.decompress(data, 31)
    if content_encoding == "deflate":
        return zlib.decompress(data, -15)
    return data


def main():
    document_path, bin_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    document = Document(document_path)
    problems = []

    for name, schema in document.root["components"]["schemas"].items():
        try:
            jsonschema.Draft202012Validator.check_schema(schema)
        except jsonschema.SchemaError as error:
            problems.append(f"schema {name} is not valid: {error.message}")
    for where, schema, example in document.media_schemas():
        for error in document.validator(schema).iter_errors(example):
            problems.append(f"the example at {where} does not match its schema: {error.message}")

    with tempfile.TemporaryDirectory() as tmp:
        capture = os.path.join(tmp, "answers.tsv")
        env = dict(os.environ, MEROVAN_ANSWER_CAPTURE=capture)
        for program, cases in RUNS:
            run = subprocess.run([os.path.join(bin_dir, program), "--gtest_filter=" + cases],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 cwd=tmp, check=False)
            if run.returncode != 0:
                output = run.stdout.decode("utf-8", "replace").splitlines()
                failures = [line for line in output
                            if "Failure" in line or "exception" in line or "FAILED" in line]
                problems.append(f"{program} failed, so its answers are incomplete:\n"
                                + "\n".join(failures[:20]))
        with open(capture, encoding="utf-8") as f:
            lines = f.read().splitlines()

    answered_ok = set()
    statuses = set()
    checked = 0
    for line in lines:
        fields = line.split("\t")
        if len(fields) != 6 or not fields[1].startswith("/"):
            continue  # a request line the tests wrote malformed on purpose
        method, target, status, content_type, content_encoding, hex_body = fields
        if status == "0":
            continue  # no answer came back
        route = normalised(target)
        response = document.response(route, method, status)
        if response is None:
            continue
        if isinstance(response, str):
            problems.append(response)
            continue
        statuses.add(status)
        media = content_type.split(";")[0].strip()
        content = response.get("content", {})
        if media not in content:
            problems.append(f"{method} {target} {status}: content type {content_type!r} "
                            f"is not documented ({', '.join(content) or 'none'})")
            continue
        text = body_of(content_encoding, bytes.fromhex(hex_body)).decode("utf-8")
        instance = json.loads(text) if media == "application/json" else text
        errors = list(document.validator(content[media]["schema"]).iter_errors(instance))
        for error in errors[:3]:
            problems.append(f"{method} {target} {status}: {error.message} at "
                            f"{list(error.absolute_path)} in {text[:300]}")
        if status == "200" and not errors:
            answered_ok.add((route, method.lower()))
        checked += 1

    for route, item in document.paths.items():
        for method in ("get", "post"):
            if method in item and (route, method) not in answered_ok:
                problems.append(f"no end-to-end run answered {method.upper()} {route} with 200")
    for status in sorted(STATUSES_TO_SEE - statuses):
        problems.append(f"no end-to-end run saw a documented {status} answer")

    print(f"{checked} answers checked against {document_path}")
    for problem in problems:
        print("PROBLEM:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
