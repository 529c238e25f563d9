/*
 * Runs expat over one part and passes its elements and text to the virtual handlers. Data enters
 * through parse_part or parse_all, and both push it through feed. The static callbacks recover the
 * object from expat's user data and catch what a handler throws. fail keeps that exception and
 * halts expat, and feed acts on it once XML_Parse has returned. A wanted stop takes the same path
 * as a fault and only parts from it in feed.
 */
#include "services/import/xml_stream.h"

#include <expat.h>

#include <cstring>

#include <fmt/format.h>

namespace trevla {

namespace {

struct StopEarly {};
// Leaves the unpacking of a part whose parse was stopped on purpose.
struct SkipRest {};

}  // namespace

XmlStream::XmlStream(std::string part, bool namespaces)
    : parser_(namespaces ? XML_ParserCreateNS(nullptr, ' ') : XML_ParserCreate(nullptr)), part_(std::move(part)) {
  if (!parser_) throw std::bad_alloc();
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &XmlStream::start_cb, &XmlStream::end_cb);
  XML_SetCharacterDataHandler(parser_, &XmlStream::text_cb);
  XML_SetStartDoctypeDeclHandler(parser_, &XmlStream::doctype_cb);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() { XML_ParserFree(parser_); }

const char* XmlStream::attr(const char** attrs, std::string_view name) {
  // Steps by two because names sit at even indexes, so a value equal to `name` is never taken for
  // one.
  for (size_t i = 0; attrs[i]; i += 2)
    if (name == attrs[i]) return attrs[i + 1];
  return nullptr;
}

std::string_view local_name(const char* name) {
  // The result points into `name`, so it lives no longer than that string.
  const char* colon = std::strrchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

void XmlStream::stop() { fail(std::make_exception_ptr(StopEarly{})); }

void XmlStream::fail(std::exception_ptr e) {
  // The first failure wins: expat may still deliver some callbacks after being stopped, and a
  // later exception must not replace the cause.
  if (!failure_) failure_ = std::move(e);
  XML_StopParser(parser_, XML_FALSE);
}

// Exceptions never cross expat's C frames: a handler's failure is kept and rethrown here.
void XmlStream::feed(std::string_view data, bool last) {
  if (stopped_) return;
  const XML_Status status = XML_Parse(parser_, data.data(), static_cast<int>(data.size()), last ? 1 : 0);
  // Looked at before the status, since a stopped parser also reports an error and would otherwise
  // be called malformed XML.
  if (failure_) {
    try {
      std::rethrow_exception(failure_);
    } catch (const StopEarly&) {
      stopped_ = true;
      return;
    }
  }
  if (status != XML_STATUS_OK) {
    throw WorkbookFault(fmt::format("the part '{}' is not well-formed XML: {} (line {}, column {})", part_,
                                    XML_ErrorString(XML_GetErrorCode(parser_)), XML_GetCurrentLineNumber(parser_),
                                    XML_GetCurrentColumnNumber(parser_) + 1));
  }
}

void XmlStream::parse_part(PartSource& source) {
  try {
    source.read(part_, [&](std::string_view chunk) {
      // expat takes an int length; chunks are far smaller, but never hand it more than it takes.
      while (!chunk.empty()) {
        const size_t n = std::min<size_t>(chunk.size(), 1 << 30);
        feed(chunk.substr(0, n), false);
        // Throwing is what breaks out of the source's read loop from inside the callback.
        if (stopped_) throw SkipRest{};
        chunk.remove_prefix(n);
      }
    });
  } catch (const SkipRest&) {
    return;
  }
  // The empty last piece tells expat the document has ended, so a part cut short is reported.
  feed({}, true);
}

void XmlStream::parse_all(std::string_view data) {
  while (data.size() > (1u << 30)) {
    feed(data.substr(0, 1 << 30), false);
    data.remove_prefix(1 << 30);
  }
  feed(data, true);
}

void XmlStream::start_cb(void* self, const char* name, const char** attrs) {
  auto* s = static_cast<XmlStream*>(self);
  try {
    s->on_start(name, attrs);
  } catch (...) {
    s->fail(std::current_exception());
  }
}

void XmlStream::end_cb(void* self, const char* name) {
  auto* s = static_cast<XmlStream*>(self);
  try {
    s->on_end(name);
  } catch (...) {
    s->fail(std::current_exception());
  }
}

void XmlStream::text_cb(void* self, const char* text, int len) {
  auto* s = static_cast<XmlStream*>(self);
  try {
    s->on_text(std::string_view(text, static_cast<size_t>(len)));
  } catch (...) {
    s->fail(std::current_exception());
  }
}

void XmlStream::doctype_cb(void* self, const char*, const char*, const char*, int) {
  // Calls fail directly instead of throwing, as no try block here would keep an exception out of
  // expat's frames.
  static_cast<XmlStream*>(self)->fail(
      std::make_exception_ptr(WorkbookFault("a part of the workbook declares a document type")));
}

}  // namespace trevla
