// Drives the official Signal library (@signalapp/libsignal-client, pinned by the lock file beside
// this script) as the peer of the C++ session tests.
//
// One JSON request per line on standard input, one JSON reply per line on standard output. Byte
// strings are standard Base64. Peers live in memory for the life of the process, each with its own
// stores; every session speaks plain PQXDH (UsePQRatchet.No).
//
//   {"op":"peer", "name", "preKeys"?}   a new peer: identity, registration id, signed pre-key 1,
//                                       one-time pre-keys 1..preKeys (default 5), Kyber pre-key 1..3
//   {"op":"bundle", "peer", "preKeyId"?, "kyberPreKeyId"?}
//                                       its bundle in the form a server hands out: registrationId,
//                                       deviceId, identityKey, signedPreKey {id, publicKey, signature},
//                                       preKey {id, publicKey} (absent when preKeyId is 0),
//                                       kyberPreKey {id, publicKey, signature}
//   {"op":"process", "peer", "remote", "bundle"}  builds a session with `remote` from such a bundle
//   {"op":"encrypt", "peer", "remote", "plaintext", "count"?}  -> {"type", "ciphertext"}
//                                       with "count", as many messages are made and the last is
//                                       returned: the others are lost on the way (skipped keys)
//   {"op":"decrypt", "peer", "remote", "type", "ciphertext"} -> {"plaintext"}
//   {"op":"keys", "peer"}               -> {"preKeys":[ids], "kyberPreKeys":[ids not used up]}
//   {"op":"fingerprint", "localName", "localKey", "remoteName", "remoteKey"}
//                                       -> {"display", "scannable"} (5200 iterations, version 2)
//   {"op":"identity", "peer"}           -> {"identityKey"}
//
// A failed request answers {"error": <the library's message>}.
import { createInterface } from "node:readline";
import * as S from "@signalapp/libsignal-client";

const b64 = (bytes) => Buffer.from(bytes).toString("base64");
const unb64 = (text) => new Uint8Array(Buffer.from(text, "base64"));

class Peer {
  constructor(name, preKeyCount) {
    this.name = name;
    this.identity = S.IdentityKeyPair.generate();
    this.registrationId = 1 + Math.floor(Math.random() * 16380);
    this.sessions = new Map();
    this.identities = new Map();
    this.preKeys = new Map();
    this.kyberPreKeys = new Map();
    this.kyberUsed = new Set();
    const signedPrivate = S.PrivateKey.generate();
    const signedPublic = signedPrivate.getPublicKey();
    this.signedPreKey = S.SignedPreKeyRecord.new(
      1, Date.now(), signedPublic, signedPrivate, this.identity.privateKey.sign(signedPublic.serialize()));
    for (let id = 1; id <= preKeyCount; ++id) {
      const key = S.PrivateKey.generate();
      this.preKeys.set(id, S.PreKeyRecord.new(id, key.getPublicKey(), key));
    }
    for (let id = 1; id <= 3; ++id) {
      const pair = S.KEMKeyPair.generate();
      const signature = this.identity.privateKey.sign(pair.getPublicKey().serialize());
      this.kyberPreKeys.set(id, S.KyberPreKeyRecord.new(id, Date.now(), pair, signature));
    }
    const peer = this;
    const key = (address) => `${address.name()}.${address.deviceId()}`;
    this.sessionStore = new (class extends S.SessionStore {
      async saveSession(address, record) { peer.sessions.set(key(address), record.serialize()); }
      async getSession(address) {
        const bytes = peer.sessions.get(key(address));
        return bytes ? S.SessionRecord.deserialize(bytes) : null;
      }
      async getExistingSessions(addresses) { return Promise.all(addresses.map((a) => this.getSession(a))); }
    })();
    this.identityStore = new (class extends S.IdentityKeyStore {
      async getIdentityKey() { return peer.identity.privateKey; }
      async getLocalRegistrationId() { return peer.registrationId; }
      async saveIdentity(address, publicKey) {
        const before = peer.identities.get(key(address));
        peer.identities.set(key(address), publicKey.serialize());
        return before && Buffer.compare(before, publicKey.serialize()) !== 0
          ? S.IdentityChange.ReplacedExisting : S.IdentityChange.NewOrUnchanged;
      }
      async isTrustedIdentity() { return true; }
      async getIdentity(address) {
        const bytes = peer.identities.get(key(address));
        return bytes ? S.PublicKey.deserialize(bytes) : null;
      }
    })();
    this.preKeyStore = new (class extends S.PreKeyStore {
      async savePreKey(id, record) { peer.preKeys.set(id, record); }
      async getPreKey(id) {
        const record = peer.preKeys.get(id);
        if (!record) throw new Error(`no pre-key ${id}`);
        return record;
      }
      async removePreKey(id) { peer.preKeys.delete(id); }
    })();
    this.signedPreKeyStore = new (class extends S.SignedPreKeyStore {
      async saveSignedPreKey(id, record) { peer.signedPreKey = record; }
      async getSignedPreKey(id) {
        if (id !== 1) throw new Error(`no signed pre-key ${id}`);
        return peer.signedPreKey;
      }
    })();
    this.kyberStore = new (class extends S.KyberPreKeyStore {
      async saveKyberPreKey(id, record) { peer.kyberPreKeys.set(id, record); }
      async getKyberPreKey(id) {
        const record = peer.kyberPreKeys.get(id);
        if (!record) throw new Error(`no Kyber pre-key ${id}`);
        return record;
      }
      async markKyberPreKeyUsed(id) { peer.kyberUsed.add(id); }
    })();
  }
}

const peers = new Map();
const peerOf = (name) => {
  const peer = peers.get(name);
  if (!peer) throw new Error(`unknown peer ${name}`);
  return peer;
};
const address = (name) => S.ProtocolAddress.new(name, 1);

async function handle(request) {
  switch (request.op) {
    case "peer":
      peers.set(request.name, new Peer(request.name, request.preKeys ?? 5));
      return { done: true };
    case "identity":
      return { identityKey: b64(peerOf(request.peer).identity.publicKey.serialize()) };
    case "bundle": {
      const peer = peerOf(request.peer);
      const preKeyId = request.preKeyId ?? 1;
      const kyber = peer.kyberPreKeys.get(request.kyberPreKeyId ?? 1);
      const bundle = {
        registrationId: peer.registrationId,
        deviceId: 1,
        identityKey: b64(peer.identity.publicKey.serialize()),
        signedPreKey: {
          id: peer.signedPreKey.id(),
          publicKey: b64(peer.signedPreKey.publicKey().serialize()),
          signature: b64(peer.signedPreKey.signature()),
        },
        kyberPreKey: { id: kyber.id(), publicKey: b64(kyber.publicKey().serialize()), signature: b64(kyber.signature()) },
      };
      if (preKeyId) {
        const preKey = peer.preKeys.get(preKeyId);
        bundle.preKey = { id: preKey.id(), publicKey: b64(preKey.publicKey().serialize()) };
      }
      return { bundle };
    }
    case "process": {
      const peer = peerOf(request.peer);
      const b = request.bundle;
      const bundle = S.PreKeyBundle.new(
        b.registrationId, b.deviceId,
        b.preKey ? b.preKey.id : null, b.preKey ? S.PublicKey.deserialize(unb64(b.preKey.publicKey)) : null,
        b.signedPreKey.id, S.PublicKey.deserialize(unb64(b.signedPreKey.publicKey)), unb64(b.signedPreKey.signature),
        S.PublicKey.deserialize(unb64(b.identityKey)),
        b.kyberPreKey.id, S.KEMPublicKey.deserialize(unb64(b.kyberPreKey.publicKey)), unb64(b.kyberPreKey.signature));
      await S.processPreKeyBundle(bundle, address(request.remote), peer.sessionStore, peer.identityStore,
        S.UsePQRatchet.No);
      return { done: true };
    }
    case "encrypt": {
      const peer = peerOf(request.peer);
      let message;
      for (let i = 0; i < (request.count ?? 1); ++i) {
        message = await S.signalEncrypt(unb64(request.plaintext), address(request.remote), peer.sessionStore,
          peer.identityStore);
      }
      return { type: message.type(), ciphertext: b64(message.serialize()) };
    }
    case "decrypt": {
      const peer = peerOf(request.peer);
      const bytes = unb64(request.ciphertext);
      let plaintext;
      if (request.type === S.CiphertextMessageType.PreKey) {
        plaintext = await S.signalDecryptPreKey(S.PreKeySignalMessage.deserialize(bytes), address(request.remote),
          peer.sessionStore, peer.identityStore, peer.preKeyStore, peer.signedPreKeyStore, peer.kyberStore,
          S.UsePQRatchet.No);
      } else {
        plaintext = await S.signalDecrypt(S.SignalMessage.deserialize(bytes), address(request.remote),
          peer.sessionStore, peer.identityStore);
      }
      return { plaintext: b64(plaintext) };
    }
    case "keys": {
      const peer = peerOf(request.peer);
      return {
        preKeys: [...peer.preKeys.keys()].sort((a, b) => a - b),
        kyberPreKeys: [...peer.kyberPreKeys.keys()].filter((id) => !peer.kyberUsed.has(id)).sort((a, b) => a - b),
      };
    }
    case "fingerprint": {
      const fingerprint = S.Fingerprint.new(5200, 2,
        new TextEncoder().encode(request.localName), S.PublicKey.deserialize(unb64(request.localKey)),
        new TextEncoder().encode(request.remoteName), S.PublicKey.deserialize(unb64(request.remoteKey)));
      return {
        display: fingerprint.displayableFingerprint().toString(),
        scannable: b64(fingerprint.scannableFingerprint().toBuffer()),
      };
    }
    default:
      throw new Error(`unknown op ${request.op}`);
  }
}

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  let reply;
  try {
    reply = await handle(JSON.parse(line));
  } catch (error) {
    reply = { error: String(error && error.message ? error.message : error) };
  }
  process.stdout.write(JSON.stringify(reply) + "\n");
}
