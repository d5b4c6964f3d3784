// The type-library description and the public header describe the same 21 exports: same
// order, names, parameter names, directions and types. A drift between the two would give
// host programs that use the type library wrong calls.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Declaration {
    std::string result;
    std::string name;
    std::vector<std::string> parameters;  // "type name", types as in the header
    bool operator==(const Declaration&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Declaration& d) {
    out << d.result << ' ' << d.name << '(';
    for (const std::string& p : d.parameters) {
        out << p << "; ";
    }
    return out << ')';
}

std::string readFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads a text from left to right. Each step either consumes what it matched and succeeds,
// or consumes nothing and fails, so that a failed attempt on a copy leaves the original as it
// was.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : rest_(text) {}

    bool atEnd() const { return rest_.empty(); }

    void skipSpace() {
        while (!rest_.empty() && std::isspace(static_cast<unsigned char>(rest_.front()))) {
            rest_.remove_prefix(1);
        }
    }

    bool literal(std::string_view expected) {
        if (!rest_.starts_with(expected)) {
            return false;
        }
        rest_.remove_prefix(expected.size());
        return true;
    }

    // Letters, digits and underscores; empty when there are none.
    std::string word() {
        std::size_t length = 0;
        while (length < rest_.size() && isWordCharacter(rest_[length])) {
            ++length;
        }
        std::string result(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return result;
    }

    // The text before the next `stop`, consuming the stop too.
    std::optional<std::string> until(char stop) {
        const std::size_t at = rest_.find(stop);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        std::string result(rest_.substr(0, at));
        rest_.remove_prefix(at + 1);
        return result;
    }

    // Moves behind the next `marker`; false when there is none left.
    bool skipPast(std::string_view marker) {
        const std::size_t at = rest_.find(marker);
        if (at == std::string_view::npos) {
            rest_ = {};
            return false;
        }
        rest_.remove_prefix(at + marker.size());
        return true;
    }

  private:
    static bool isWordCharacter(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }

    std::string_view rest_;
};

// White space runs as one blank, none at the ends, none before a '*'.
std::string squeeze(const std::string& text) {
    std::string result;
    bool blank = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        if (blank && !result.empty() && c != '*') {
            result += ' ';
        }
        blank = false;
        result += c;
    }
    return result;
}

std::vector<std::string> splitParameters(const std::string& list) {
    std::vector<std::string> parameters;
    std::string rest = list;
    for (std::size_t comma; !rest.empty();
         rest = comma == std::string::npos ? "" : rest.substr(comma + 1)) {
        // A comma inside [in, out] does not separate parameters.
        comma = rest.find(',', rest.find(']') == std::string::npos ? 0 : rest.find(']'));
        const std::string parameter = squeeze(rest.substr(0, comma));
        if (!parameter.empty() && parameter != "void") {
            parameters.push_back(parameter);
        }
    }
    return parameters;
}

// "ZT_EXPORT result name(parameters);" after the marker.
std::optional<Declaration> headerDeclaration(Cursor at) {
    Declaration d;
    at.skipSpace();
    d.result = at.word();
    at.skipSpace();
    d.name = at.word();
    if (d.result.empty() || d.name.empty() || !at.literal("(")) {
        return std::nullopt;
    }
    const std::optional<std::string> parameters = at.until(')');
    if (!parameters || !at.literal(";")) {
        return std::nullopt;
    }
    d.parameters = splitParameters(*parameters);
    return d;
}

std::vector<Declaration> headerDeclarations() {
    const std::string text = readFile(TARVEK_HEADER_PATH);
    std::vector<Declaration> result;
    for (Cursor at(text); at.skipPast("ZT_EXPORT");) {
        if (const auto d = headerDeclaration(at)) {
            result.push_back(*d);
        }
    }
    return result;
}

std::string headerTypeOf(const std::string& direction, const std::string& idlType) {
    const bool out = direction.find("out") != std::string::npos;
    static const std::map<std::string, std::pair<std::string, std::string>> types = {
        {"long", {"int32_t", "int32_t"}},
        {"long*", {"int32_t*", "int32_t*"}},
        {"LPSTR", {"const char*", "char*"}},
        {"void*", {"const void*", "void*"}},
    };
    const auto found = types.find(idlType);
    if (found == types.end()) {
        return "?" + idlType;
    }
    return out ? found->second.second : found->second.first;
}

// "[in, out] long* name" as the header writes it; "?" and the text when it has another form.
std::string headerParameterOf(const std::string& parameter) {
    Cursor at(parameter);
    std::optional<std::string> direction;
    std::string type;
    std::string name;
    if (at.literal("[") && (direction = at.until(']')) && at.literal(" ") &&
        !(type = at.word()).empty()) {
        if (at.literal("*")) {
            type += '*';
        }
        if (at.literal(" ")) {
            name = at.word();
        }
    }
    if (name.empty() || !at.atEnd()) {
        return "?" + parameter;
    }
    return headerTypeOf(*direction, type) + " " + name;
}

// `[entry("E"), helpstring("H")] long __stdcall name(parameters);` after the marker; E and H
// must be the name.
std::optional<Declaration> idlDeclaration(Cursor at,
                                          std::vector<std::string>& entriesWithoutMatch) {
    const std::string entry = at.word();
    if (!at.literal(R"("), helpstring(")")) {
        return std::nullopt;
    }
    const std::string help = at.word();
    if (!at.literal(R"(")])")) {
        return std::nullopt;
    }
    at.skipSpace();
    const std::string result = at.word();
    if ((result != "long" && result != "int") || !at.literal(" __stdcall ")) {
        return std::nullopt;
    }
    Declaration d{result == "long" ? "ZtStatus" : "int", at.word(), {}};
    if (d.name.empty() || !at.literal("(")) {
        return std::nullopt;
    }
    const std::optional<std::string> parameters = at.until(')');
    if (!parameters || !at.literal(";")) {
        return std::nullopt;
    }
    if (entry != d.name || help != d.name) {
        entriesWithoutMatch.push_back(d.name);
    }
    for (const std::string& p : splitParameters(*parameters)) {
        d.parameters.push_back(headerParameterOf(p));
    }
    return d;
}

std::vector<Declaration> idlDeclarations(std::vector<std::string>& entriesWithoutMatch) {
    const std::string text = readFile(TARVEK_IDL_PATH);
    std::vector<Declaration> result;
    for (Cursor at(text); at.skipPast(R"([entry(")");) {
        if (const auto d = idlDeclaration(at, entriesWithoutMatch)) {
            result.push_back(*d);
        }
    }
    return result;
}

// `[dllname("Tarvek.dll"), helpstring("HELP")] module NAME` after the marker, as "NAME=HELP".
std::optional<std::string> idlModule(Cursor at) {
    const std::optional<std::string> help = at.until('"');
    if (!help || help->empty() || !at.literal(")]")) {
        return std::nullopt;
    }
    at.skipSpace();
    if (!at.literal("module ")) {
        return std::nullopt;
    }
    const std::string name = at.word();
    if (name.empty()) {
        return std::nullopt;
    }
    return name + "=" + *help;
}

TEST(TypeLibrary, DescribesTheHeadersExportsOneForOne) {
    std::vector<std::string> entriesWithoutMatch;
    const std::vector<Declaration> header = headerDeclarations();
    const std::vector<Declaration> idl = idlDeclarations(entriesWithoutMatch);
    EXPECT_EQ(header.size(), 21u);
    EXPECT_EQ(idl, header);
    EXPECT_TRUE(entriesWithoutMatch.empty());
}

TEST(TypeLibrary, NamesTheLibraryAndItsSixModulesInOrder) {
    const std::string text = readFile(TARVEK_IDL_PATH);
    EXPECT_NE(text.find(R"re(helpstring("Tarvek Communication Library"))re"), std::string::npos);
    EXPECT_NE(text.find(R"re(helpfile("Tarvek.chm"))re"), std::string::npos);
    EXPECT_NE(text.find("lcid(1033)"), std::string::npos);
    EXPECT_NE(text.find("version(0.0)"), std::string::npos);
    std::vector<std::string> modules;
    for (Cursor at(text); at.skipPast(R"([dllname("Tarvek.dll"), helpstring(")");) {
        if (const auto module = idlModule(at)) {
            modules.push_back(*module);
        }
    }
    EXPECT_EQ(modules,
              (std::vector<std::string>{
                  "ResourceManagament=Resource Managament", "BasicGDIFunctions=Basic GDI Functions",
                  "AttributeHandling=Attribute Handling", "ErrorHandling=Error Handling",
                  "EventHandling=Event Handling",
                  "LibraryInitializationFunctionsObsolete=Library Initialization "
                  "Functions (Obsolete)"}));
}

}  // namespace
