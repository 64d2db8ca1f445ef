#!/usr/bin/env python3
"""Writes encrypted.key: test.key's key pair encrypted with the password in encrypted.password,
as `minisign -G` encrypts a secret key (scrypt, XOR, BLAKE2b-256 checksum), but with small scrypt
limits, so that a test decrypts it in milliseconds where minisign's own 1 GiB limits take seconds.
minisign reads the limits from the key file, so it takes this key as its own (the test signs with
it through minisign too). Run once; the output is kept beside it.

    make_encrypted_key.py
"""
import base64
import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OPS_LIMIT = 1 << 20
MEMORY_LIMIT = 1 << 24
# libsodium's crypto_pwhash_scryptsalsa208sha256 turns these limits into N = 2^14, r = 8, p = 2.
N, R, P = 1 << 14, 8, 2
SALT = bytes(range(32))


def main():
    with open(os.path.join(HERE, "test.key")) as key_file:
        plain = base64.b64decode(key_file.read().splitlines()[1])
    with open(os.path.join(HERE, "encrypted.password")) as password_file:
        password = password_file.read().splitlines()[0].encode()
    signature_algorithm = plain[:2]
    key_id, secret = plain[54:62], plain[62:126]
    checksum = hashlib.blake2b(signature_algorithm + key_id + secret, digest_size=32).digest()
    stream = hashlib.scrypt(password, salt=SALT, n=N, r=R, p=P, maxmem=1 << 26, dklen=104)
    encrypted = bytes(a ^ b for a, b in zip(key_id + secret + checksum, stream))
    body = (signature_algorithm + b"Sc" + b"B2" + SALT + OPS_LIMIT.to_bytes(8, "little") +
            MEMORY_LIMIT.to_bytes(8, "little") + encrypted)
    with open(os.path.join(HERE, "encrypted.key"), "w") as out:
        out.write("untrusted comment: minisign encrypted secret key\n")
        out.write(base64.b64encode(body).decode() + "\n")


if __name__ == "__main__":
    main()
