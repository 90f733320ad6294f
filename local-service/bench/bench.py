#!/usr/bin/env python3
"""Benchmarks of the local stand-in service, over loopback only.

Prints:
  - download throughput of a 200 MiB stored file against reading the same file
    from disk, and their ratio;
  - the reply time of /queue for four parallel reads of 1000 rows each (the
    Queue screen's "All" tab at its largest page size).

  - requests per second and p99 latency of /health and /queue (250 rows) at 1, 16 and 256
    clients at once, each on a kept-alive connection (bounded loops; ql_backend_load_bench);
  - the reply time of /restore/item/done, one report after another on one connection (the
    restore worker's per-file report, whose cost is mostly the database commit).

Usage: bench.py [--exe PATH] [--load-tool PATH]
  (defaults: build/bin/quillorant-backend and build/local-service/bench/ql_backend_load_bench)
It starts its own service on a free port with a temporary data folder, and
stops it and removes the folder at the end.
"""
import argparse
import http.client
import json
import os
import re
import secrets
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

MIB = 1024 * 1024
FILE_MIB = 200
CHUNK = MIB


def start_service(exe, data_dir):
    env = dict(os.environ)
    env.update({"QUILLORANT_DATA_DIR": data_dir, "QL_BACKEND_SCAN_MS": "600000"})
    env.pop("QUILLORANT_STORAGE_DIR", None)
    proc = subprocess.Popen([exe, "--port", "0"], env=env, stdout=subprocess.PIPE, text=True)
    deadline = time.time() + 10
    while time.time() < deadline:
        line = proc.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            return proc, int(m.group(1))
        if proc.poll() is not None:
            break
    proc.kill()
    sys.exit("service did not start")


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    headers = {"Content-Type": "application/json"} if body is not None else {}
    conn.request(method, path, json.dumps(body) if body is not None else None, headers)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp.status, data


def time_disk_read(path):
    start = time.perf_counter()
    total = 0
    with open(path, "rb", buffering=0) as f:
        while True:
            b = f.read(CHUNK)
            if not b:
                break
            total += len(b)
    return total, time.perf_counter() - start


def time_download(port, key):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    start = time.perf_counter()
    conn.request("GET", "/restore/download?path=" + urllib.parse.quote(key, safe=""))
    resp = conn.getresponse()
    if resp.status != 200:
        sys.exit("download failed: %d %s" % (resp.status, resp.read()[:200]))
    total = 0
    while True:
        b = resp.read(CHUNK)
        if not b:
            break
        total += len(b)
    elapsed = time.perf_counter() - start
    conn.close()
    return total, elapsed


def fill_queue(db_file, per_status):
    db = sqlite3.connect(db_file, timeout=10)
    with db:
        for status in ("pending", "uploading", "done", "error"):
            db.executemany(
                "INSERT INTO queue(storage_name, rel_path, source_path, size, status, error) VALUES(?, ?, ?, ?, ?, ?)",
                [("bench", "%s/%06d.jpg" % (status, i), "/nowhere/%s/%06d.jpg" % (status, i), 1000 + i, status,
                  "bench row" if status == "error" else None) for i in range(per_status)])
    db.close()


def clear_queue(db_file):
    db = sqlite3.connect(db_file, timeout=10)
    with db:
        db.execute("DELETE FROM queue WHERE storage_name = 'bench'")
    db.close()


def bench_queue(port, rounds=20):
    statuses = ("pending", "uploading", "done", "error")
    batch_times, request_times = [], []
    for _ in range(rounds):
        results = {}

        def read(status):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            t0 = time.perf_counter()
            conn.request("GET", "/queue?status=%s&limit=1000&offset=0&order=oldest" % status)
            resp = conn.getresponse()
            body = resp.read()
            results[status] = (resp.status, len(json.loads(body)["rows"]), time.perf_counter() - t0)
            conn.close()

        t0 = time.perf_counter()
        threads = [threading.Thread(target=read, args=(s,)) for s in statuses]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        batch_times.append(time.perf_counter() - t0)
        for s in statuses:
            status, rows, elapsed = results[s]
            if status != 200 or rows != 1000:
                sys.exit("queue read %s gave status %d with %d rows" % (s, status, rows))
            request_times.append(elapsed)
    return batch_times, request_times


LOAD_PATHS = (
    ("/health", "/health", {1: 5000, 16: 20000, 256: 25600}),
    ("/queue", "/queue?status=pending&limit=250&offset=0&order=newest", {1: 300, 16: 1600, 256: 2560}),
)


def bench_load(tool, port):
    for label, path, counts in LOAD_PATHS:
        for clients, requests in counts.items():
            out = subprocess.run([tool, "--port", str(port), "--path", path, "--clients", str(clients),
                                  "--requests", str(requests)], capture_output=True, text=True, timeout=300)
            if out.returncode != 0:
                sys.exit("load of %s with %d clients failed: %s %s" % (label, clients, out.stdout, out.stderr))
            r = json.loads(out.stdout)
            print("load: %-7s %3d clients: %7.0f requests/s, p99 %6.2f ms (p50 %.2f ms, %d requests)"
                  % (label, clients, r["rps"], r["p99_ms"], r["p50_ms"], r["requests"]))


def bench_item_reports(port, user_id, items=300):
    ids = ["user_%d/sources/bench/f%04d.jpg" % (user_id, i) for i in range(items)]
    status, reply = request(port, "POST", "/restore/begin",
                            {"restore_base": "/nowhere", "items": [{"id": i, "size": 1} for i in ids],
                             "bytes_planned": items, "started_at": "2026-01-01T00:00:00.000Z"})
    if status != 200:
        sys.exit("restore begin failed: %d %s" % (status, reply[:200]))
    job = json.loads(reply)["job_id"]
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    times = []
    for i in ids:
        body = json.dumps({"job_id": job, "item_id": i, "bytes": 1})
        t0 = time.perf_counter()
        conn.request("POST", "/restore/item/done", body, {"Content-Type": "application/json"})
        resp = conn.getresponse()
        data = resp.read()
        times.append(time.perf_counter() - t0)
        if resp.status != 200:
            sys.exit("item report failed: %d %s" % (resp.status, data[:200]))
    conn.close()
    request(port, "POST", "/restore/finish", {"job_id": job, "status": "completed", "bytes_restored": items})
    times.sort()
    print("restore item report: median %.2f ms, p95 %.2f ms per /restore/item/done (%d reports, one connection)"
          % (statistics.median(times) * 1000, times[int(len(times) * 0.95) - 1] * 1000, items))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_exe = os.path.normpath(os.path.join(here, "..", "..", "build", "bin", "quillorant-backend"))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", default=os.environ.get("QL_BACKEND_EXE", default_exe))
    ap.add_argument("--load-tool", default=None)
    args = ap.parse_args()
    if not os.access(args.exe, os.X_OK):
        sys.exit("no executable at %s (build first, or pass --exe)" % args.exe)
    tool = args.load_tool or os.path.normpath(
        os.path.join(os.path.dirname(args.exe), "..", "local-service", "bench", "ql_backend_load_bench"))
    if not os.access(tool, os.X_OK):
        sys.exit("no load tool at %s (build first, or pass --load-tool)" % tool)

    tmp = tempfile.mkdtemp(prefix="ql-bench-")
    data = os.path.join(tmp, "data")
    proc = None
    try:
        password = secrets.token_hex(16)
        env = dict(os.environ, QUILLORANT_DATA_DIR=data)
        out = subprocess.run([args.exe, "add-user", "--email", "bench@example.org", "--name", "Bench"],
                             input=password + "\n", env=env, capture_output=True, text=True, check=True)
        user_id = int(out.stdout.strip())
        proc, port = start_service(args.exe, data)

        # Queue: four statuses of 1000 rows each, read in parallel.
        db_file = os.path.join(data, "backend.sqlite3")
        fill_queue(db_file, 1000)
        batch, single = bench_queue(port)
        batch.sort()
        single.sort()
        print("queue: 4 parallel reads x 1000 rows: median %.1f ms, p95 %.1f ms per batch; "
              "median %.1f ms per request (%d batches)"
              % (statistics.median(batch) * 1000, batch[int(len(batch) * 0.95) - 1] * 1000,
                 statistics.median(single) * 1000, len(batch)))
        bench_load(tool, port)
        clear_queue(db_file)

        # Download of a 200 MiB stored file, against reading it from disk.
        for path, body in (("/v2/public/users/login", {"email": "bench@example.org", "password": password}),
                           ("/v2/identity/set", {"email": "bench@example.org", "user_id": user_id})):
            status, reply = request(port, "POST", path, body)
            if status != 200:
                sys.exit("%s failed: %d %s" % (path, status, reply[:200]))
        bench_item_reports(port, user_id)
        key = "user_%d/sources/bench/big.bin" % user_id
        stored = os.path.join(data, "storage", *key.split("/"))
        os.makedirs(os.path.dirname(stored), exist_ok=True)
        block = os.urandom(MIB)
        with open(stored, "wb") as f:
            for _ in range(FILE_MIB):
                f.write(block)
        time_disk_read(stored)  # both runs read from the page cache
        disk = max((time_disk_read(stored) for _ in range(3)), key=lambda r: r[0] / r[1])
        down = max((time_download(port, key) for _ in range(3)), key=lambda r: r[0] / r[1])
        if down[0] != FILE_MIB * MIB:
            sys.exit("download gave %d bytes, expected %d" % (down[0], FILE_MIB * MIB))
        disk_rate = disk[0] / disk[1] / MIB
        down_rate = down[0] / down[1] / MIB
        print("download: %d MiB at %.0f MiB/s; disk read %.0f MiB/s; ratio download/disk %.2f"
              % (FILE_MIB, down_rate, disk_rate, down_rate / disk_rate))
    finally:
        if proc is not None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
