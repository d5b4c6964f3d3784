// The type-library description and the public header describe the same 21 exports: same
// order, names, parameter names, directions and types. A drift between the two would give
// host programs that use the type library wrong calls.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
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

std::string squeeze(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
    text = std::regex_replace(text, std::regex(R"(^ | $)"), "");
    return std::regex_replace(text, std::regex(R"( \*)"), "*");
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

std::vector<Declaration> headerDeclarations() {
    const std::string text = readFile(TARVEK_HEADER_PATH);
    const std::regex declaration(R"(ZT_EXPORT\s+(\w+)\s+(\w+)\(([^)]*)\);)");
    std::vector<Declaration> result;
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
        Declaration d{(*it)[1], (*it)[2], {}};
        for (const std::string& p : splitParameters((*it)[3])) {
            d.parameters.push_back(p);
        }
        result.push_back(d);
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

std::vector<Declaration> idlDeclarations(std::vector<std::string>& entriesWithoutMatch) {
    const std::string text = readFile(TARVEK_IDL_PATH);
    const std::regex declaration(
        R"re(\[entry\("(\w+)"\), helpstring\("(\w+)"\)\]\s*(long|int) __stdcall (\w+)\(([^)]*)\);)re");
    const std::regex parameter(R"(\[([^\]]*)\] (\w+\*?) (\w+))");
    std::vector<Declaration> result;
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
        if ((*it)[1] != (*it)[4] || (*it)[2] != (*it)[4]) {
            entriesWithoutMatch.push_back((*it)[4]);
        }
        Declaration d{(*it)[3] == "long" ? "ZtStatus" : "int", (*it)[4], {}};
        for (const std::string& p : splitParameters((*it)[5])) {
            std::smatch parts;
            if (std::regex_match(p, parts, parameter)) {
                d.parameters.push_back(headerTypeOf(parts[1], parts[2]) + " " + parts[3].str());
            } else {
                d.parameters.push_back("?" + p);
            }
        }
        result.push_back(d);
    }
    return result;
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
    const std::regex module(
        R"re(\[dllname\("Tarvek.dll"\), helpstring\("([^"]+)"\)\]\s*module (\w+))re");
    std::vector<std::string> modules;
    for (std::sregex_iterator it(text.begin(), text.end(), module), end; it != end; ++it) {
        modules.push_back((*it)[2].str() + "=" + (*it)[1].str());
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
