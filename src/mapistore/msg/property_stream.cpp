#include "mapistore/msg/property_stream.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "mapistore/store_error.h"

namespace mapistore::msg {

namespace {

// PROPATTR_READABLE | PROPATTR_WRITABLE
constexpr uint32_t kEntryFlags = 0x00000006;

std::string hexTag(PropTag tag) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", tag);
  return buf;
}

[[noreturn]] void mismatch(PropTag tag) {
  throw StoreError(Status::InvalidArgument, "property " + hexTag(tag) + " has a value of another type");
}

uint32_t size32(PropTag tag, uint64_t size) {
  if (size > std::numeric_limits<uint32_t>::max() - 2)
    throw StoreError(Status::NotSupported, "property " + hexTag(tag) + " is too large for an MSG file");
  return uint32_t(size);
}

template <typename T>
const T* as(const PropValue& v) {
  return std::get_if<T>(&v);
}

// Integer-like alternatives, so a PT_SHORT given as int32_t (or the reverse) still writes.
bool integerOf(const PropValue& v, int64_t& out) {
  if (auto* x = as<int16_t>(v)) return out = *x, true;
  if (auto* x = as<int32_t>(v)) return out = *x, true;
  if (auto* x = as<int64_t>(v)) return out = *x, true;
  if (auto* x = as<bool>(v)) return out = *x ? 1 : 0, true;
  return false;
}

// The 8 bytes of a fixed-size value, as they sit in its property entry.
uint64_t fixedValue(PropTag tag, const PropValue& v) {
  int64_t i = 0;
  switch (propType(tag)) {
    case PT_SHORT:
      if (!integerOf(v, i)) mismatch(tag);
      return uint16_t(int16_t(i));
    case PT_LONG:
    case PT_ERROR:
      if (!integerOf(v, i)) mismatch(tag);
      return uint32_t(int32_t(i));
    case PT_BOOLEAN:
      if (!integerOf(v, i)) mismatch(tag);
      return i != 0 ? 1 : 0;
    case PT_FLOAT: {
      float f;
      if (auto* d = as<double>(v))
        f = float(*d);
      else
        mismatch(tag);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      return bits;
    }
    case PT_DOUBLE:
    case PT_APPTIME: {
      double d;
      if (auto* x = as<double>(v))
        d = *x;
      else if (integerOf(v, i))
        d = double(i);
      else
        mismatch(tag);
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      return bits;
    }
    case PT_CURRENCY:
    case PT_LONGLONG:
      if (!integerOf(v, i)) mismatch(tag);
      return uint64_t(i);
    case PT_SYSTIME:
      if (auto* t = as<FileTime>(v)) return t->ticks;
      if (auto* x = as<int64_t>(v)) return uint64_t(*x);
      mismatch(tag);
    default:
      mismatch(tag);
  }
}

bool isFixedSize(PropType t) {
  switch (t) {
    case PT_SHORT:
    case PT_LONG:
    case PT_FLOAT:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_ERROR:
    case PT_BOOLEAN:
    case PT_LONGLONG:
    case PT_SYSTIME:
      return true;
    default:
      return false;
  }
}

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A binary value: Binary, or the bytes of a std::string (an HTML body handed over as text).
bool binaryOf(const PropValue& v, const uint8_t*& data, size_t& size) {
  if (auto* b = as<Binary>(v)) return data = b->data(), size = b->size(), true;
  if (auto* s = as<std::string>(v)) return data = bytesOf(*s), size = s->size(), true;
  return false;
}

std::string valueStreamName(PropTag tag, uint32_t index) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "__substg1.0_%08X-%08X", tag, index);
  return buf;
}

}  // namespace

std::string valueStreamName(PropTag tag) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "__substg1.0_%08X", tag);
  return buf;
}

PropType naturalType(const PropValue& value) {
  struct Visitor {
    PropType operator()(int16_t) const { return PT_SHORT; }
    PropType operator()(int32_t) const { return PT_LONG; }
    PropType operator()(double) const { return PT_DOUBLE; }
    PropType operator()(bool) const { return PT_BOOLEAN; }
    PropType operator()(int64_t) const { return PT_LONGLONG; }
    PropType operator()(const std::string&) const { return PT_UNICODE; }
    PropType operator()(const FileTime&) const { return PT_SYSTIME; }
    PropType operator()(const Guid&) const { return PT_CLSID; }
    PropType operator()(const Binary&) const { return PT_BINARY; }
    PropType operator()(const std::vector<int32_t>&) const { return PT_MV_LONG; }
    PropType operator()(const std::vector<std::string>&) const { return PT_MV_UNICODE; }
    PropType operator()(const std::vector<Binary>&) const { return PT_MV_BINARY; }
  };
  return std::visit(Visitor{}, value);
}

PropType storedType(PropType declared, const PropValue& value) {
  switch (declared) {
    case PT_UNSPECIFIED:
      return naturalType(value);
    case PT_STRING8:
      return PT_UNICODE;
    case PT_MV_STRING8:
      return PT_MV_UNICODE;
    default:
      return declared;
  }
}

void PropertyStreamWriter::addEntry(PropTag tag, uint32_t flags, uint64_t value) {
  putU32(entries_, tag);
  putU32(entries_, flags);
  putU64(entries_, value);
}

void PropertyStreamWriter::addEntry(PropTag tag, uint32_t flags, uint32_t size, uint32_t reserved) {
  putU32(entries_, tag);
  putU32(entries_, flags);
  putU32(entries_, size);
  putU32(entries_, reserved);
}

void PropertyStreamWriter::add(PropTag tag, const PropValue& value) {
  const PropType type = propType(tag);
  if (isFixedSize(type)) {
    addEntry(tag, kEntryFlags, fixedValue(tag, value));
    return;
  }
  switch (type) {
    case PT_UNICODE: {
      auto* s = as<std::string>(value);
      if (!s) mismatch(tag);
      // The stream holds the characters without a terminator; the entry's size counts it.
      Bytes text = utf16le(*s);
      storage_.writeStream(valueStreamName(tag), text);
      addEntry(tag, kEntryFlags, size32(tag, text.size()) + 2, 0);
      return;
    }
    case PT_BINARY: {
      const uint8_t* data;
      size_t size;
      if (!binaryOf(value, data, size)) mismatch(tag);
      CfbStream s = storage_.createStream(valueStreamName(tag));
      s.write(data, size);
      s.close();
      addEntry(tag, kEntryFlags, size32(tag, size), 0);
      return;
    }
    case PT_CLSID: {
      Bytes bytes;
      if (auto* g = as<Guid>(value))
        bytes.assign(g->bytes.begin(), g->bytes.end());
      else if (auto* b = as<Binary>(value); b && b->size() == 16)
        bytes = *b;
      else
        mismatch(tag);
      storage_.writeStream(valueStreamName(tag), bytes);
      addEntry(tag, kEntryFlags, 16u, 0);
      return;
    }
    case PT_MV_SHORT:
    case PT_MV_LONG: {
      auto* list = as<std::vector<int32_t>>(value);
      if (!list) mismatch(tag);
      Bytes bytes;
      for (int32_t x : *list) {
        if (type == PT_MV_SHORT)
          putU16(bytes, uint16_t(int16_t(x)));
        else
          putU32(bytes, uint32_t(x));
      }
      storage_.writeStream(valueStreamName(tag), bytes);
      addEntry(tag, kEntryFlags, size32(tag, bytes.size()), 0);
      return;
    }
    case PT_MV_CLSID: {
      auto* list = as<std::vector<Binary>>(value);
      if (!list) mismatch(tag);
      Bytes bytes;
      for (const Binary& g : *list) {
        if (g.size() != 16) mismatch(tag);
        bytes.insert(bytes.end(), g.begin(), g.end());
      }
      storage_.writeStream(valueStreamName(tag), bytes);
      addEntry(tag, kEntryFlags, size32(tag, bytes.size()), 0);
      return;
    }
    case PT_MV_UNICODE: {
      // A length stream with one 4-byte length per value (terminator included), and one stream
      // per value holding the null-terminated UTF-16LE string.
      auto* list = as<std::vector<std::string>>(value);
      if (!list) mismatch(tag);
      Bytes lengths;
      for (uint32_t i = 0; i < list->size(); ++i) {
        Bytes text = utf16le((*list)[i]);
        putU16(text, 0);
        putU32(lengths, size32(tag, text.size()));
        storage_.writeStream(valueStreamName(tag, i), text);
      }
      storage_.writeStream(valueStreamName(tag), lengths);
      addEntry(tag, kEntryFlags, size32(tag, lengths.size()), 0);
      return;
    }
    case PT_MV_BINARY: {
      // A length stream with one 8-byte entry per value (length, reserved), one stream per value.
      auto* list = as<std::vector<Binary>>(value);
      if (!list) mismatch(tag);
      Bytes lengths;
      for (uint32_t i = 0; i < list->size(); ++i) {
        putU32(lengths, size32(tag, (*list)[i].size()));
        putU32(lengths, 0);
        storage_.writeStream(valueStreamName(tag, i), (*list)[i]);
      }
      storage_.writeStream(valueStreamName(tag), lengths);
      addEntry(tag, kEntryFlags, size32(tag, lengths.size()), 0);
      return;
    }
    default:
      throw StoreError(Status::NotSupported, "property " + hexTag(tag) + " has a type an MSG file cannot hold");
  }
}

void PropertyStreamWriter::addWrittenBinary(PropTag tag, uint64_t size) {
  addEntry(tag, kEntryFlags, size32(tag, size), 0);
}

void PropertyStreamWriter::addObject(PropTag tag) {
  // Size 0xFFFFFFFF marks a value held in a storage; Outlook puts 1 in the reserved field of
  // such entries and so do we.
  addEntry(tag, kEntryFlags, 0xFFFFFFFFu, 1u);
}

void PropertyStreamWriter::finish(PropertyStreamKind kind, uint32_t recipientCount, uint32_t attachmentCount) {
  Bytes header;
  putU64(header, 0);  // reserved
  if (kind != PropertyStreamKind::SubObject) {
    putU32(header, recipientCount);   // next recipient id
    putU32(header, attachmentCount);  // next attachment id
    putU32(header, recipientCount);
    putU32(header, attachmentCount);
    if (kind == PropertyStreamKind::TopLevelMessage) putU64(header, 0);  // reserved
  }
  CfbStream s = storage_.createStream("__properties_version1.0");
  s.write(header);
  s.write(entries_);
  s.close();
}

}  // namespace mapistore::msg
