#!/usr/bin/env python3
"""Structural check of a mailbox file in the 4K layout (wVer 36), written from the format notes
alone: pstcheck stops at wVer 36, so this reader walks such a file itself.

    ost4k_check.py FILE        prints a JSON object: {"errors": [...], "counts": {...}}

Checked: the header and its two CRCs; every BTree page (alignment, trailer, CRC, signature, bid,
entry counts and sizes, ascending keys); every block of the Block BTree (512-byte alignment,
trailer with the stored and the inflated size, both equal to the BBT entry's, CRC over the stored
bytes, signature, bid; a compressed block is a zlib stream with the 78 9C header that inflates to
exactly its inflated size); data trees (XBLOCK/XXBLOCK type, level, lcbTotal = inflated bytes);
subnode trees; and for every heap-on-node: its page maps, and every HID its property or table
context holds resolves with the 19-bit block index (index below 2048). Exit status 0 when no
error was found, 1 otherwise, 2 when the file is not in the 4K layout at all.
"""
import binascii
import json
import struct
import sys
import zlib

PAGE = 4096
TRAILER_AT = 4072
ENTRY_AREA = 4056
BLOCK_ALIGN = 512
BLOCK_TRAILER = 24
MAX_BLOCK_DATA = 65536 - 24
INLINE_TYPES = {0x0002, 0x0003, 0x0004, 0x000A, 0x000B}
# [MS-PST] 5.1: the encoding table, the middle table of the cyclic method, the decoding table.
CRYPT_TABLE = bytes([
    65, 54, 19, 98, 168, 33, 110, 187, 244, 22, 204, 4, 127, 100, 232, 93, 30, 242, 203, 42, 116, 197, 94, 53,
    210, 149, 71, 158, 150, 45, 154, 136, 76, 125, 132, 63, 219, 172, 49, 182, 72, 95, 246, 196, 216, 57, 139, 231,
    35, 59, 56, 142, 200, 193, 223, 37, 177, 32, 165, 70, 96, 78, 156, 251, 170, 211, 86, 81, 69, 124, 85, 0,
    7, 201, 43, 157, 133, 155, 9, 160, 143, 173, 179, 15, 99, 171, 137, 75, 215, 167, 21, 90, 113, 102, 66, 191,
    38, 74, 107, 152, 250, 234, 119, 83, 178, 112, 5, 44, 253, 89, 58, 134, 126, 206, 6, 235, 130, 120, 87, 199,
    141, 67, 175, 180, 28, 212, 91, 205, 226, 233, 39, 79, 195, 8, 114, 128, 207, 176, 239, 245, 40, 109, 190, 48,
    77, 52, 146, 213, 14, 60, 34, 50, 229, 228, 249, 159, 194, 209, 10, 129, 18, 225, 238, 145, 131, 118, 227, 151,
    230, 97, 138, 23, 121, 164, 183, 220, 144, 122, 92, 140, 2, 166, 202, 105, 222, 80, 26, 17, 147, 185, 82, 135,
    88, 252, 237, 29, 55, 73, 27, 106, 224, 41, 51, 153, 189, 108, 217, 148, 243, 64, 84, 111, 240, 198, 115, 184,
    214, 62, 101, 24, 68, 31, 221, 103, 16, 241, 12, 25, 236, 174, 3, 161, 20, 123, 169, 11, 255, 248, 163, 192,
    162, 1, 247, 46, 188, 36, 104, 117, 13, 254, 186, 47, 181, 208, 218, 61, 20, 83, 15, 86, 179, 200, 122, 156,
    235, 101, 72, 23, 22, 21, 159, 2, 204, 84, 124, 131, 0, 13, 12, 11, 162, 98, 168, 118, 219, 217, 237, 199,
    197, 164, 220, 172, 133, 116, 214, 208, 167, 155, 174, 154, 150, 113, 102, 195, 99, 153, 184, 221, 115, 146, 142, 132,
    125, 165, 94, 209, 93, 147, 177, 87, 81, 80, 128, 137, 82, 148, 79, 78, 10, 107, 188, 141, 127, 110, 71, 70,
    65, 64, 68, 1, 17, 203, 3, 63, 247, 244, 225, 169, 143, 60, 58, 249, 251, 240, 25, 48, 130, 9, 46, 201,
    157, 160, 134, 73, 238, 111, 77, 109, 196, 45, 129, 52, 37, 135, 27, 136, 170, 252, 6, 161, 18, 56, 253, 76,
    66, 114, 100, 19, 55, 36, 106, 117, 119, 67, 255, 230, 180, 75, 54, 92, 228, 216, 53, 61, 69, 185, 44, 236,
    183, 49, 43, 41, 7, 104, 163, 14, 105, 123, 24, 158, 33, 57, 190, 40, 26, 91, 120, 245, 35, 202, 42, 176,
    175, 62, 254, 4, 140, 231, 229, 152, 50, 149, 211, 246, 74, 232, 166, 234, 233, 243, 213, 47, 112, 32, 242, 31,
    5, 103, 173, 85, 16, 206, 205, 227, 39, 59, 218, 186, 215, 194, 38, 212, 145, 29, 210, 28, 34, 51, 248, 250,
    241, 90, 239, 207, 144, 182, 139, 181, 189, 192, 191, 8, 151, 30, 108, 226, 97, 224, 198, 193, 89, 171, 187, 88,
    222, 95, 223, 96, 121, 126, 178, 138, 71, 241, 180, 230, 11, 106, 114, 72, 133, 78, 158, 235, 226, 248, 148, 83,
    224, 187, 160, 2, 232, 90, 9, 171, 219, 227, 186, 198, 124, 195, 16, 221, 57, 5, 150, 48, 245, 55, 96, 130,
    140, 201, 19, 74, 107, 29, 243, 251, 143, 38, 151, 202, 145, 23, 1, 196, 50, 45, 110, 49, 149, 255, 217, 35,
    209, 0, 94, 121, 220, 68, 59, 26, 40, 197, 97, 87, 32, 144, 61, 131, 185, 67, 190, 103, 210, 70, 66, 118,
    192, 109, 91, 126, 178, 15, 22, 41, 60, 169, 3, 84, 13, 218, 93, 223, 246, 183, 199, 98, 205, 141, 6, 211,
    105, 92, 134, 214, 20, 247, 165, 102, 117, 172, 177, 233, 69, 33, 112, 12, 135, 159, 116, 164, 34, 76, 111, 191,
    31, 86, 170, 46, 179, 120, 51, 80, 176, 163, 146, 188, 207, 25, 28, 167, 99, 203, 30, 77, 62, 75, 27, 155,
    79, 231, 240, 238, 173, 58, 181, 89, 4, 234, 64, 85, 37, 81, 229, 122, 137, 56, 104, 82, 123, 252, 39, 174,
    215, 189, 250, 7, 244, 204, 142, 95, 239, 53, 156, 132, 43, 21, 213, 119, 52, 73, 182, 18, 10, 127, 113, 136,
    253, 157, 24, 65, 125, 147, 216, 88, 44, 206, 254, 36, 175, 222, 184, 54, 200, 161, 128, 166, 153, 152, 168, 47,
    14, 129, 101, 115, 228, 194, 162, 138, 212, 225, 17, 208, 8, 139, 42, 242, 237, 154, 100, 63, 193, 108, 249, 236,
])


def crc(data):
    return binascii.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def sig(ib, bid):
    x = ib ^ bid
    return ((x >> 16) ^ x) & 0xFFFF


class Fatal(Exception):
    pass


class Checker:
    def __init__(self, path):
        with open(path, 'rb') as f:
            self.data = f.read()
        self.errors = []
        self.counts = {
            'blocks': 0, 'compressed_data_blocks': 0, 'compressed_xblocks': 0, 'xblocks': 0,
            'nodes': 0, 'heaps': 0, 'multi_block_heaps': 0, 'hids_beyond_first_block': 0,
            'hids_checked': 0, 'tables': 0, 'table_rows': 0,
        }
        self.bbt = {}
        self.nbt = {}

    def err(self, where, what):
        if len(self.errors) < 200:
            self.errors.append('%s: %s' % (where, what))

    # --- header -------------------------------------------------------------------------------
    def header(self):
        d = self.data
        if len(d) < 564 or d[0:4] != b'!BDN':
            raise Fatal('not a PST/OST file')
        ver = struct.unpack_from('<H', d, 10)[0]
        if ver != 36:
            raise Fatal('wVer %d is not the 4K layout (36)' % ver)
        if d[8:10] not in (b'SO', b'SM'):
            self.err('header', 'client signature %r' % d[8:10])
        if struct.unpack_from('<I', d, 4)[0] != crc(d[8:8 + 471]):
            self.err('header', 'dwCRCPartial wrong')
        if struct.unpack_from('<I', d, 524)[0] != crc(d[8:8 + 516]):
            self.err('header', 'dwCRCFull wrong')
        self.crypt = d[513]
        if self.crypt not in (0, 1, 2):
            self.err('header', 'bCryptMethod %d' % self.crypt)
        r = 180
        eof = struct.unpack_from('<Q', d, r + 4)[0]
        if eof != len(d):
            self.err('header.root', 'ibFileEof %d, file size %d' % (eof, len(d)))
        self.nbt_root = struct.unpack_from('<QQ', d, r + 36)
        self.bbt_root = struct.unpack_from('<QQ', d, r + 52)
        self.next_bid = struct.unpack_from('<Q', d, 516)[0]

    # --- BTrees -------------------------------------------------------------------------------
    def page(self, bref, ptype, where):
        bid, ib = bref
        if ib % PAGE or ib + PAGE > len(self.data):
            raise Fatal('%s: page at 0x%x outside the file or not 4096-aligned' % (where, ib))
        p = self.data[ib:ib + PAGE]
        t = TRAILER_AT
        if p[t] != ptype or p[t + 1] != ptype:
            self.err(where, 'page at 0x%x has type 0x%02x/0x%02x, expected 0x%02x' % (ib, p[t], p[t + 1], ptype))
        if struct.unpack_from('<H', p, t + 2)[0] != sig(ib, bid):
            self.err(where, 'page at 0x%x: wrong signature' % ib)
        if struct.unpack_from('<I', p, t + 4)[0] != crc(p[:TRAILER_AT]):
            self.err(where, 'page at 0x%x: wrong CRC' % ib)
        if struct.unpack_from('<Q', p, t + 8)[0] != bid:
            self.err(where, 'page at 0x%x: trailer bid differs from its reference' % ib)
        return p

    def btree(self, root, ptype, leaf_size, visit, where):
        seen = set()

        def walk(bref, level_expected, depth):
            if bref[1] in seen:
                raise Fatal('%s: page at 0x%x reached twice' % (where, bref[1]))
            seen.add(bref[1])
            p = self.page(bref, ptype, where)
            cent, centmax = struct.unpack_from('<HH', p, ENTRY_AREA)
            cbent, level = p[ENTRY_AREA + 4], p[ENTRY_AREA + 5]
            if level_expected is not None and level != level_expected:
                self.err(where, 'page at 0x%x: level %d, expected %d' % (bref[1], level, level_expected))
            size = leaf_size if level == 0 else 24
            if cbent != size:
                self.err(where, 'page at 0x%x: cbEnt %d, expected %d' % (bref[1], cbent, size))
            if centmax != ENTRY_AREA // size:
                self.err(where, 'page at 0x%x: cEntMax %d, expected %d' % (bref[1], centmax, ENTRY_AREA // size))
            if cent > centmax or cent == 0:
                raise Fatal('%s: page at 0x%x: cEnt %d of %d' % (where, bref[1], cent, centmax))
            last = -1
            for i in range(cent):
                e = p[i * size:(i + 1) * size]
                key = struct.unpack_from('<Q', e, 0)[0]
                if key <= last:
                    self.err(where, 'page at 0x%x: keys not ascending' % bref[1])
                last = key
                if level == 0:
                    visit(e)
                else:
                    walk(struct.unpack_from('<QQ', e, 8), level - 1, depth + 1)

        walk(root, None, 0)

    def read_trees(self):
        def bbt_entry(e):
            bid, ib, cb, cb_inflated, refs = struct.unpack_from('<QQHHH', e, 0)
            self.bbt[bid] = (ib, cb, cb_inflated, refs)

        def nbt_entry(e):
            nid, bid_data, bid_sub, parent = struct.unpack_from('<QQQI', e, 0)
            self.nbt[nid] = (bid_data, bid_sub, parent)

        self.btree(self.bbt_root, 0x80, 24, bbt_entry, 'BBT')
        self.btree(self.nbt_root, 0x81, 32, nbt_entry, 'NBT')

    # --- blocks -------------------------------------------------------------------------------
    def check_blocks(self):
        for bid, (ib, cb, cb_inflated, refs) in sorted(self.bbt.items()):
            where = 'block bid=0x%x' % bid
            self.counts['blocks'] += 1
            if bid >= self.next_bid:
                self.err(where, 'bid not below bidNextB')
            footprint = (cb + BLOCK_TRAILER + BLOCK_ALIGN - 1) // BLOCK_ALIGN * BLOCK_ALIGN
            if ib % BLOCK_ALIGN or ib + footprint > len(self.data):
                self.err(where, 'at 0x%x: not 512-aligned or outside the file' % ib)
                continue
            if refs < 1:
                self.err(where, 'cRef 0')
            t = ib + footprint - BLOCK_TRAILER
            tcb, tsig, tcrc, tbid, _unknown, tinflated = struct.unpack_from('<HHIQHH', self.data, t)
            stored = self.data[ib:ib + cb]
            if tcb != cb:
                self.err(where, 'trailer cb %d, BBT cb %d' % (tcb, cb))
            if tsig != sig(ib, bid):
                self.err(where, 'wrong signature')
            if tcrc != crc(stored):
                self.err(where, 'wrong CRC')
            if tbid != bid:
                self.err(where, 'trailer bid 0x%x' % tbid)
            if tinflated != cb_inflated:
                self.err(where, 'inflated size %d in the trailer, %d in the BBT' % (tinflated, cb_inflated))
            if cb_inflated > MAX_BLOCK_DATA:
                self.err(where, 'inflated size %d above %d' % (cb_inflated, MAX_BLOCK_DATA))
            if cb != cb_inflated:
                if stored[:2] != b'\x78\x9c':
                    self.err(where, 'compressed block without the 78 9C zlib header')
                try:
                    out = zlib.decompress(stored)
                except zlib.error as e:
                    self.err(where, 'does not inflate: %s' % e)
                    continue
                if len(out) != cb_inflated:
                    self.err(where, 'inflates to %d bytes, expected %d' % (len(out), cb_inflated))
                if bid & 2:
                    if out[0:1] == b'\x01':
                        self.counts['compressed_xblocks'] += 1
                    else:
                        self.err(where, 'a compressed internal block that is not an XBLOCK/XXBLOCK')
                else:
                    self.counts['compressed_data_blocks'] += 1
            else:
                out = stored
            if bid & 2 and out[0:1] == b'\x01':
                self.counts['xblocks'] += 1

    def block(self, bid):
        """Inflated, decoded bytes of a block."""
        if bid not in self.bbt:
            raise Fatal('block 0x%x missing from the BBT' % bid)
        ib, cb, cb_inflated, _ = self.bbt[bid]
        data = self.data[ib:ib + cb]
        if cb != cb_inflated:
            data = zlib.decompress(data)
        if not bid & 2 and self.crypt:
            data = self.decode(data, bid)
        return data

    def decode(self, data, bid):
        t = CRYPT_TABLE
        if self.crypt == 1:
            return bytes(t[512 + b] for b in data)
        out = bytearray(len(data))
        key = bid & 0xFFFFFFFF
        w = (key ^ (key >> 16)) & 0xFFFF
        for i, b in enumerate(data):
            b = t[(b + w) & 0xFF]
            b = t[256 + ((b + (w >> 8)) & 0xFF)]
            b = t[512 + ((b - (w >> 8)) & 0xFF)]
            out[i] = (b - w) & 0xFF
            w = (w + 1) & 0xFFFF
        return bytes(out)

    def data_tree(self, bid, where):
        """List of the data blocks' bytes."""
        if not bid & 2:
            return [self.block(bid)]
        x = self.block(bid)
        btype, level, cent, total = struct.unpack_from('<BBHI', x, 0)
        if btype != 1 or level not in (1, 2) or 8 + 8 * cent > len(x):
            raise Fatal('%s: bad XBLOCK 0x%x' % (where, bid))
        out = []
        for i in range(cent):
            child = struct.unpack_from('<Q', x, 8 + 8 * i)[0]
            if level == 1:
                if child & 2:
                    self.err(where, 'XBLOCK 0x%x points at an internal block' % bid)
                out.append(self.block(child))
            else:
                out.extend(self.data_tree(child, where))
        if sum(len(b) for b in out) != total:
            self.err(where, 'lcbTotal %d of XBLOCK 0x%x, %d bytes below it' % (total, bid, sum(len(b) for b in out)))
        for b in out[:-1]:
            if len(b) != MAX_BLOCK_DATA:
                self.err(where, 'a data block of a tree holds %d bytes, not %d' % (len(b), MAX_BLOCK_DATA))
        return out

    def subnodes(self, bid, where):
        if bid == 0:
            return {}
        b = self.block(bid)
        btype, level, cent = struct.unpack_from('<BBH', b, 0)
        if btype != 2:
            raise Fatal('%s: bad subnode block 0x%x' % (where, bid))
        out = {}
        for i in range(cent):
            if level == 0:
                nid, data, sub = struct.unpack_from('<QQQ', b, 8 + 24 * i)
                out[nid & 0xFFFFFFFF] = (data, sub)
            else:
                nid, child = struct.unpack_from('<QQ', b, 8 + 16 * i)
                out.update(self.subnodes(child, where))
        return out

    # --- heaps and contexts ---------------------------------------------------------------------
    def heap(self, blocks, subs, where):
        h = blocks[0]
        if len(h) < 12 or h[2] != 0xEC:
            return
        self.counts['heaps'] += 1
        if len(blocks) > 1:
            self.counts['multi_block_heaps'] += 1
        client = h[3]
        maps = []
        for i, b in enumerate(blocks):
            ibm = struct.unpack_from('<H', b, 0)[0]
            if ibm + 4 > len(b):
                self.err(where, 'heap block %d: page map outside the block' % i)
                maps.append([])
                continue
            calloc = struct.unpack_from('<H', b, ibm)[0]
            offs = struct.unpack_from('<%dH' % (calloc + 1), b, ibm + 4)
            if list(offs) != sorted(offs) or offs[-1] > ibm:
                self.err(where, 'heap block %d: allocations out of order or over the page map' % i)
            maps.append(offs)

        def hid(value, what):
            if value == 0:
                return b''
            if value & 0x1F:
                self.err(where, '%s: 0x%x is not a HID' % (what, value))
                return b''
            block, index = value >> 19, (value >> 5) & 0x3FFF
            self.counts['hids_checked'] += 1
            if block:
                self.counts['hids_beyond_first_block'] += 1
            if index >= 2048:
                self.err(where, '%s: HID 0x%x has index %d (readers take 11 bits)' % (what, value, index))
            if block >= len(maps) or index < 1 or index >= len(maps[block]):
                self.err(where, '%s: HID 0x%x does not resolve (block %d, index %d)' % (what, value, block, index))
                return b''
            return blocks[block][maps[block][index - 1]:maps[block][index]]

        def hnid(value, what):
            if value & 0x1F:
                if value not in subs:
                    self.err(where, '%s: subnode 0x%x missing' % (what, value))
                return None
            return hid(value, what)

        def bth(root, what):
            hdr = hid(root, what + ' BTH header')
            if len(hdr) != 8 or hdr[0] != 0xB5:
                self.err(where, '%s: bad BTH header' % what)
                return []
            cbkey, cbent, levels, top = hdr[1], hdr[2], hdr[3], struct.unpack_from('<I', hdr, 4)[0]
            records = []

            def walk(h, level):
                arr = hid(h, what + ' BTH records')
                size = cbkey + (cbent if level == 0 else 4)
                if len(arr) % size:
                    self.err(where, '%s: BTH array of %d bytes' % (what, len(arr)))
                for i in range(0, len(arr) - len(arr) % size, size):
                    if level == 0:
                        records.append((arr[i:i + cbkey], arr[i + cbkey:i + size]))
                    else:
                        walk(struct.unpack_from('<I', arr, i + cbkey)[0], level - 1)

            if top:
                walk(top, levels)
            return records

        user_root = struct.unpack_from('<I', h, 4)[0]
        if client == 0xBC:
            for key, rec in bth(user_root, 'PC'):
                ptype, value = struct.unpack_from('<HI', rec, 0)
                if ptype not in INLINE_TYPES:
                    hnid(value, 'property 0x%04x' % struct.unpack_from('<H', key, 0)[0])
        elif client == 0x7C:
            self.counts['tables'] += 1
            info = hid(user_root, 'TCINFO')
            if len(info) < 22 or info[0] != 0x7C:
                self.err(where, 'bad TCINFO')
                return
            ccols = info[1]
            end1, row_size = struct.unpack_from('<HH', info, 6)
            row_index, rows_ref = struct.unpack_from('<II', info, 10)
            cols = [struct.unpack_from('<IHBB', info, 22 + 8 * i) for i in range(ccols)]
            nrows = len(bth(row_index, 'row index'))
            self.counts['table_rows'] += nrows
            if nrows == 0:
                return
            if rows_ref & 0x1F:
                if rows_ref not in subs:
                    self.err(where, 'row matrix subnode missing')
                    return
                blocks_ = self.data_tree(subs[rows_ref][0], where)
                per_block = MAX_BLOCK_DATA // row_size
                rows = []
                for b in blocks_:
                    rows.extend(b[i * row_size:(i + 1) * row_size] for i in range(min(per_block, len(b) // row_size)))
            else:
                m = hid(rows_ref, 'row matrix')
                rows = [m[i * row_size:(i + 1) * row_size] for i in range(len(m) // row_size)]
            if len(rows) < nrows:
                self.err(where, '%d rows in the matrix, %d in the index' % (len(rows), nrows))
            for r, row in enumerate(rows[:nrows]):
                for tag, ib, cb, bit in cols:
                    if not row[end1 + bit // 8] & (0x80 >> (bit % 8)):
                        continue
                    if (tag & 0xFFFF) not in INLINE_TYPES and cb == 4:
                        hnid(struct.unpack_from('<I', row, ib)[0], 'row %d column 0x%08x' % (r, tag))

    def nodes(self):
        for nid, (bid_data, bid_sub, _parent) in sorted(self.nbt.items()):
            self.counts['nodes'] += 1
            where = 'node 0x%x' % nid
            try:
                subs = self.subnodes(bid_sub, where)
                if bid_data:
                    self.heap(self.data_tree(bid_data, where), subs, where)
                for snid, (sdata, ssub) in subs.items():
                    if sdata and (snid & 0x1F) in (0x05, 0x11, 0x12, 0x04):
                        self.heap(self.data_tree(sdata, where), self.subnodes(ssub, where), '%s/sub 0x%x' % (where, snid))
                        if (snid & 0x1F) in (0x05, 0x04):
                            self.nested(ssub, where + '/sub 0x%x' % snid)
            except (Fatal, struct.error, zlib.error, IndexError) as e:
                self.err(where, str(e))

    def nested(self, bid_sub, where):
        for snid, (sdata, ssub) in self.subnodes(bid_sub, where).items():
            if sdata and (snid & 0x1F) in (0x04, 0x05, 0x11, 0x12):
                self.heap(self.data_tree(sdata, where), self.subnodes(ssub, where), '%s/sub 0x%x' % (where, snid))
                if (snid & 0x1F) in (0x04, 0x05):
                    self.nested(ssub, '%s/sub 0x%x' % (where, snid))

    def run(self):
        self.header()
        self.read_trees()
        self.check_blocks()
        self.nodes()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    c = Checker(sys.argv[1])
    try:
        c.run()
    except Fatal as e:
        if not c.errors and str(e).startswith(('wVer', 'not a')):
            print(json.dumps({'fatal': str(e)}))
            return 2
        c.err('file', str(e))
    print(json.dumps({'errors': c.errors, 'counts': c.counts}, indent=1))
    return 1 if c.errors else 0


if __name__ == '__main__':
    sys.exit(main())
