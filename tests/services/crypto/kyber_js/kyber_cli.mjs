// Drives two independent JavaScript Kyber implementations for the C++ cross-checks and benchmark.
//
// Reads one JSON array of requests on standard input and writes one JSON array of results (same
// order) on standard output. Byte strings are lower-case hex.
//
//   {"op":"keygen", "seed"?}        round-3 Kyber-1024 key pair; seed = d || z (64 bytes)
//   {"op":"encaps", "pk", "seed"?}  round-3 encapsulation; seed = the 32 random bytes before H
//   {"op":"decaps", "sk", "ct"}     round-3 decapsulation (implicit rejection included)
//   {"op":"mlkem-keygen", "seed"}   ML-KEM-1024 key pair; its keys have the round-3 layout
//   {"op":"mlkem-encaps", "pk", "seed"}  round-3 encapsulation computed through ML-KEM-1024
//   {"op":"mlkem-decaps", "sk", "ct"}    round-3 decapsulation of a valid ciphertext through ML-KEM
//   {"op":"run", "impl":"kyber"|"mlkem", "what":"keygen"|"encaps"|"decaps", "count"}
//                                  performs the operation `count` times (for benchmarks) -> {"done"}
//
// With --serve it answers one JSON request per line with one JSON line instead, so a benchmark
// can time batches of operations in one long-lived process.
//
// "kyber" is the round-3 package crystals-kyber; it draws its randomness from webcrypto, which is
// fed from the given seed for deterministic requests. "mlkem" is crystals-kyber-js's ML-KEM-1024.
// Round-3 Kyber and ML-KEM share the CPA encryption and the key layout; for one public key,
// round-3 encapsulation with seed x equals ML-KEM encapsulation with message SHA3-256(x), and the
// round-3 secret is SHAKE-256(ML-KEM secret || SHA3-256(ciphertext)) to 32 bytes.
import { createRequire } from "node:module";
import { webcrypto } from "node:crypto";
import { createInterface } from "node:readline";
import { MlKem1024, sha3_256, shake256 } from "crystals-kyber-js";

const require = createRequire(import.meta.url);
const kyber = require("crystals-kyber");

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const unhex = (text) => new Uint8Array(Buffer.from(text, "hex"));

// Serves `bytes` to the next getRandomValues calls while `work` runs.
function withRandom(bytes, work) {
  if (bytes === undefined) return work();
  let offset = 0;
  const original = webcrypto.getRandomValues;
  webcrypto.getRandomValues = (array) => {
    if (offset + array.length > bytes.length) throw new Error("deterministic seed exhausted");
    array.set(bytes.subarray(offset, offset + array.length));
    offset += array.length;
    return array;
  };
  try {
    const result = work();
    if (offset !== bytes.length) throw new Error(`seed of ${bytes.length} bytes, ${offset} used`);
    return result;
  } finally {
    webcrypto.getRandomValues = original;
  }
}

const mlkem = new MlKem1024();
const roundThreeSecret = (mlkemSecret, ct) => {
  const input = new Uint8Array(64);
  input.set(mlkemSecret, 0);
  input.set(sha3_256.create().update(ct).digest(), 32);
  return shake256.create({ dkLen: 32 }).update(input).digest();
};

async function handle(request) {
  const seed = request.seed === undefined ? undefined : unhex(request.seed);
  switch (request.op) {
    case "keygen": {
      const [pk, sk] = withRandom(seed, () => kyber.KeyGen1024());
      return { pk: hex(pk), sk: hex(sk) };
    }
    case "encaps": {
      const [ct, ss] = withRandom(seed, () => kyber.Encrypt1024(unhex(request.pk)));
      return { ct: hex(ct), ss: hex(ss) };
    }
    case "decaps":
      return { ss: hex(kyber.Decrypt1024(unhex(request.ct), unhex(request.sk))) };
    case "mlkem-keygen": {
      const [pk, sk] = await mlkem.deriveKeyPair(seed);
      return { pk: hex(pk), sk: hex(sk) };
    }
    case "mlkem-encaps": {
      const message = sha3_256.create().update(seed).digest();
      const [ct, ss] = await mlkem.encap(unhex(request.pk), message);
      return { ct: hex(ct), ss: hex(roundThreeSecret(ss, ct)) };
    }
    case "mlkem-decaps": {
      const ct = unhex(request.ct);
      return { ss: hex(roundThreeSecret(await mlkem.decap(ct, unhex(request.sk)), ct)) };
    }
    case "run": {
      const run = await runner(request.impl, request.what);
      for (let i = 0; i < request.count; ++i) await run();
      return { done: request.count };
    }
    default:
      throw new Error(`unknown op ${request.op}`);
  }
}

// One operation on fixed keys, made once per implementation and operation.
const runners = new Map();
async function runner(impl, what) {
  const key = `${impl}/${what}`;
  if (!runners.has(key)) {
    let run;
    if (impl === "kyber") {
      const [pk, sk] = kyber.KeyGen1024();
      const [ct] = kyber.Encrypt1024(pk);
      run = { keygen: () => kyber.KeyGen1024(), encaps: () => kyber.Encrypt1024(pk), decaps: () => kyber.Decrypt1024(ct, sk) }[what];
    } else if (impl === "mlkem") {
      const [pk, sk] = await mlkem.generateKeyPair();
      const [ct] = await mlkem.encap(pk);
      run = { keygen: () => mlkem.generateKeyPair(), encaps: () => mlkem.encap(pk), decaps: () => mlkem.decap(ct, sk) }[what];
    }
    if (run === undefined) throw new Error(`cannot run ${impl} ${what}`);
    runners.set(key, run);
  }
  return runners.get(key);
}

async function reply(request) {
  try {
    return await handle(request);
  } catch (error) {
    return { error: String(error && error.message ? error.message : error) };
  }
}

if (process.argv.includes("--serve")) {
  const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) {
    if (line.trim() === "") continue;
    let request;
    try {
      request = JSON.parse(line);
    } catch (error) {
      process.stdout.write(JSON.stringify({ error: "not JSON" }) + "\n");
      continue;
    }
    process.stdout.write(JSON.stringify(await reply(request)) + "\n");
  }
} else {
  let input = "";
  process.stdin.setEncoding("utf8");
  for await (const chunk of process.stdin) input += chunk;
  const results = [];
  for (const request of JSON.parse(input)) results.push(await reply(request));
  process.stdout.write(JSON.stringify(results));
}
