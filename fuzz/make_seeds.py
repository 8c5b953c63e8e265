#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ (see README.md beside this file).

    fuzz/make_seeds.py <build>/shell/generated/page_data.cpp

The page's own stream is read from the generated store so that the seeds start from the exact
bytes the program holds. Needs Debian's brotli command for the other streams.
"""
import os
import random
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "..", "dist", "index.html")


def stored_stream(page_data_cpp):
    text = open(page_data_cpp, encoding="utf-8").read()
    body = re.search(r"kIndexHtml\[\] = \{(.*?)\};", text, re.S).group(1)
    return bytes(int(n) for n in re.findall(r"\d+", body))


def brotli(data, *args):
    return subprocess.run(["brotli", "-c", *args], input=data, check=True,
                          capture_output=True).stdout


def write_corpus(name, seeds):
    folder = os.path.join(HERE, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for seed_name, data in seeds.items():
        with open(os.path.join(folder, seed_name), "wb") as f:
            f.write(data)
    print(f"{name}: {len(seeds)} seeds")


def stream_seeds(stream):
    page = open(PAGE, "rb").read()
    rng = random.Random(7)
    n = len(stream)
    seeds = {"intact": stream}
    for cut in (1, 2, 4, 16, 64, n // 3, n // 2, n - 8, n - 1):
        seeds[f"cut_{cut}"] = stream[:cut]
    for at in (0, 1, 3, 10, 40, 200, n // 4, n // 2, 3 * n // 4, n - 2, n - 1):
        damaged = bytearray(stream)
        damaged[at] ^= 1 << rng.randrange(8)
        seeds[f"flip_{at}"] = bytes(damaged)
    seeds["byte_after_end"] = stream + b"\0"
    seeds["stream_twice"] = stream + stream
    seeds["empty_input"] = b""
    # Other encoder settings reach other parts of the format.
    for quality in (0, 1, 5, 9):
        seeds[f"page_q{quality}"] = brotli(page, "-q", str(quality))
    for window in (10, 16, 24):
        seeds[f"page_w{window}"] = brotli(page[:4096], "-q", "11", "-w", str(window))
    seeds["empty_stream"] = brotli(b"", "-q", "11")
    seeds["one_byte"] = brotli(b"a", "-q", "11")
    seeds["zeros_512kib"] = brotli(bytes(512 << 10), "-q", "11")
    seeds["random_4kib"] = brotli(rng.randbytes(4096), "-q", "5")  # stored meta-blocks
    seeds["large_window"] = brotli(page[:2048], "-q", "11", "--large_window=25")
    # A metadata meta-block ("abc", skipped) and an empty last one.
    seeds["metadata_block"] = bytes([0x2C, 0x01]) + b"abc" + bytes([0x03])
    return seeds


def request_seeds():
    urls = [
        "tansy://localhost/", "tansy://localhost", "tansy://localhost/index.html",
        "tansy://localhost/index.html?x=1#top", "tansy://localhost/index.html#top?x=1",
        "tansy://localhost/%69ndex.html", "tansy://localhost/missing",
        "tansy://localhost/a/b/c/", "tansy://localhost/script.js",
        "tansy://localhost/picture.svg", "tansy://localhost/picture.SVG?x=1",
        "tansy://localhost/picture%2Esvg", "tansy://localhost/picture%2esvg/",
        "tansy://localhost/picture.svg.txt", "tansy://localhost/.svg",
        "tansy://other/picture.svg", "http://tansy.localhost/picture.svg",
        "TANSY://LOCALHOST/picture.svg", "tansy://localhost/%zz", "tansy://localhost/%4",
        "tansy://localhost/%", "tansy://localhost/%FF%FE", "tansy://localhost/%C3%28.svg",
        "tansy://localhost/%ED%A0%80/x", "tansy://localhost/%F0%9F%98%80.svg",
        "tansy://localhost/../../etc/passwd", "tansy://localhost/..%2F..%2Fetc%2Fpasswd",
        "tansy://localhost/a\\b\\.\\c.svg", "tansy://localhost//twice//",
        "tansy://localhost/./././", "tansy://localhost/%00.svg", "tansy://localhost?#",
        "", "?", "tansy://localhost/\u00e9t\u00e9.svg",
    ]
    raw = [b"tansy://localhost/\xff\xfe.svg", b"tansy://localhost/\xed\xa0\x80.svg/"]
    seeds = [u.encode("utf-8") for u in urls] + raw
    return {f"url_{i:02}": u for i, u in enumerate(seeds)}


def intake_seeds():
    # The harness reads its choices from the end of the input and strings from the front, so
    # sequences are not spelled out by hand: seeds of several lengths give libFuzzer different
    # numbers of steps to start from, and it finds the paths from there.
    rng = random.Random(22)
    seeds = {"empty_input": b""}
    for length in (16, 64, 256, 1024, 4096):
        for i in range(3):
            seeds[f"steps_{length}_{i}"] = rng.randbytes(length)
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write_corpus("page_stream", stream_seeds(stored_stream(sys.argv[1])))
    write_corpus("page_request", request_seeds())
    write_corpus("save_intake", intake_seeds())


if __name__ == "__main__":
    main()
