// Checks the code signature of a thin 64-bit Mach-O program as the system checks it before
// running it: the signature is the last thing in the file, and each page hash its
// CodeDirectory holds is the hash of that page of the file as it is now. A program changed
// after it was signed (stripped, for example) fails. Apple's codesign does more (the special
// slots, requirements, a certificate chain); an ad-hoc signature made by the linker has no
// certificate, and its page hashes are what the kernel checks page by page on Apple silicon.
//
// Usage: node macho-signature.mjs FILE...   (thin slices: llvm-lipo -thin ARCH)
// Prints one line per file; exits 1 when any is not validly signed.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const MH_MAGIC_64 = 0xfeedfacf;
const LC_CODE_SIGNATURE = 0x1d;
const SUPERBLOB_MAGIC = 0xfade0cc0;
const CODEDIRECTORY_MAGIC = 0xfade0c02;
const HASHES = {1: 'sha1', 2: 'sha256'};

// {identifier, pages, hash} of a validly signed program, or throws saying what is wrong.
export function checkSignature(bytes) {
  if (bytes.length < 32 || bytes.readUInt32LE(0) !== MH_MAGIC_64) {
    throw new Error('not a thin 64-bit little-endian Mach-O file');
  }
  const ncmds = bytes.readUInt32LE(16);
  let at = 32;
  let signature;
  for (let i = 0; i < ncmds; i++) {
    const cmd = bytes.readUInt32LE(at);
    if (cmd === LC_CODE_SIGNATURE) {
      signature = {offset: bytes.readUInt32LE(at + 8), size: bytes.readUInt32LE(at + 12)};
    }
    at += bytes.readUInt32LE(at + 4);
  }
  if (!signature) throw new Error('no code signature (LC_CODE_SIGNATURE)');
  if (signature.offset + signature.size !== bytes.length) {
    throw new Error(`the signature (${signature.offset}+${signature.size}) does not end the ` +
                    `file (${bytes.length} bytes)`);
  }
  const blob = bytes.subarray(signature.offset);
  if (blob.readUInt32BE(0) !== SUPERBLOB_MAGIC) throw new Error('no signature superblob');
  let directory;
  for (let i = 0, count = blob.readUInt32BE(8); i < count; i++) {
    const [type, offset] = [blob.readUInt32BE(12 + 8 * i), blob.readUInt32BE(16 + 8 * i)];
    if (type === 0 && blob.readUInt32BE(offset) === CODEDIRECTORY_MAGIC) {
      directory = blob.subarray(offset);
    }
  }
  if (!directory) throw new Error('no CodeDirectory in the signature');
  const hashOffset = directory.readUInt32BE(16);
  const identOffset = directory.readUInt32BE(20);
  const pages = directory.readUInt32BE(28);
  const codeLimit = directory.readUInt32BE(32);
  const hashSize = directory.readUInt8(36);
  const hash = HASHES[directory.readUInt8(37)];
  const pageSize = 2 ** directory.readUInt8(39);
  if (!hash) throw new Error(`unknown hash type ${directory.readUInt8(37)}`);
  if (codeLimit !== signature.offset) {
    throw new Error(`the signature covers ${codeLimit} bytes, not the ${signature.offset} ` +
                    'before it');
  }
  if (pages !== Math.ceil(codeLimit / pageSize)) {
    throw new Error(`${pages} page hashes for ${codeLimit} bytes of ${pageSize}-byte pages`);
  }
  for (let page = 0; page < pages; page++) {
    const data = bytes.subarray(page * pageSize, Math.min((page + 1) * pageSize, codeLimit));
    const want = directory.subarray(hashOffset + page * hashSize,
                                    hashOffset + (page + 1) * hashSize);
    if (!crypto.createHash(hash).update(data).digest().equals(want)) {
      throw new Error(`page ${page} (bytes ${page * pageSize}..) does not match its hash: ` +
                      'the file changed after it was signed');
    }
  }
  const identifier = directory.subarray(identOffset, directory.indexOf(0, identOffset))
      .toString('utf8');
  return {identifier, pages, hash};
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  let failed = 0;
  for (const file of process.argv.slice(2)) {
    try {
      const r = checkSignature(fs.readFileSync(file));
      console.log(`${file}: signed as ${r.identifier}, ${r.pages} page hashes (${r.hash}) match`);
    } catch (e) {
      console.log(`${file}: ${e.message}`);
      failed = 1;
    }
  }
  process.exit(failed);
}
