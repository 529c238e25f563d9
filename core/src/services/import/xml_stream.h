#pragma once
// A streaming XML parse of one workbook part (expat), fed chunk by chunk as it is unpacked.
//
// A part that declares a document type is refused before any of it is used, so no entity is
// ever declared, let alone expanded.
#include <exception>
#include <string>
#include <string_view>

#include "services/import/parts.h"

typedef struct XML_ParserStruct* XML_Parser;

namespace trevla {

class XmlStream {
 public:
  // With `namespaces`, element and attribute names arrive as "uri local" (one space between);
  // without, as written ("x:c"). `part` names the part in fault descriptions.
  XmlStream(std::string part, bool namespaces);
  virtual ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Reads the whole part from `source` through this parser. Throws WorkbookFault.
  void parse_part(PartSource& source);
  // Parses `data` as the whole part (tests, fuzzing). Throws WorkbookFault.
  void parse_all(std::string_view data);
  // Ends the parse early, successfully (called from a handler: the rest is not wanted).
  void stop();

 protected:
  // `attrs` is expat's array: name, value, name, value, ..., nullptr.
  virtual void on_start(const char* name, const char** attrs) = 0;
  virtual void on_end(const char* name) = 0;
  virtual void on_text(std::string_view text) = 0;

  // The value of the attribute called `name` (exactly), or nullptr.
  static const char* attr(const char** attrs, std::string_view name);
  // The part's name for descriptions.
  const std::string& part() const { return part_; }

 private:
  void feed(std::string_view data, bool last);
  static void start_cb(void* self, const char* name, const char** attrs);
  static void end_cb(void* self, const char* name);
  static void text_cb(void* self, const char* s, int len);
  static void doctype_cb(void* self, const char* name, const char* sysid, const char* pubid, int has_internal);
  void fail(std::exception_ptr e);

  XML_Parser parser_;
  std::string part_;
  std::exception_ptr failure_;
  bool stopped_ = false;
};

// The local part of a name as it arrives without namespaces: "x:c" -> "c".
std::string_view local_name(const char* name);

}  // namespace trevla
