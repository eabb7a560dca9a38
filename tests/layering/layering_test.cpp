// The layers of the product, checked against the tree as it is: each folder may name only the
// folders listed for it below, by an include or by a CMake link line, and an include of another
// folder's header needs a link line of that folder's. A failure names the file, the line and
// what the folder may name instead. To add an edge, add it here and to docs/ARCHITECTURE.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Layer {
    const char* folder;
    bool qt;                           // may include Qt headers
    std::vector<std::string> mayName;  // folders below it; "*" for every product folder
};

// Bottom to top. A folder of the tree that holds product code and is missing here fails the
// test, so a new folder is placed in the stack when it is made.
const std::vector<Layer>& layers() {
    static const std::vector<Layer> table = {
        {"link", false, {}},
        {"engine286", false, {}},
        {"server", false, {"link"}},
        {"client/store", false, {"engine286"}},
        {"client/query", false, {}},
        {"ui", true, {"link"}},
        {"print", true, {"ui", "client/store"}},
        {"scan/card", true, {"link", "ui"}},
        {"scan", true, {"scan/card", "ui", "print", "client/store"}},
        {"admin", true, {"link", "ui", "print", "client/query"}},
        {"app",
         true,
         {"link", "ui", "client/store", "client/query", "print", "scan", "scan/card", "admin"}},
        // Executables that cross layers (and reuse the GUI tests' server fixture).
        {"tools", true, {"*", "tests/ui", "tests/app_card"}},
    };
    return table;
}

// Folders of the tree that are not product code.
const std::set<std::string> kNotProduct = {"tests",     "bench",       "docs",  "debian", "scripts",
                                           "packaging", "client_help", "build", ".git",   ".ci"};

// The tree being checked: the repository, or a made-up one.
fs::path kRoot = KEST_SOURCE_DIR;

std::string treePath(const fs::path& p) {
    return fs::relative(p, kRoot).generic_string();
}

// The layer a path of the tree belongs to: the longest folder of the table that holds it;
// for a path under tests/ its first two parts, so tools' edges into tests/ can be named.
std::string folderOf(const std::string& path) {
    std::string best;
    for (const Layer& l : layers()) {
        const std::string f = l.folder;
        if ((path.rfind(f + "/", 0) == 0 || path == f) && f.size() > best.size()) {
            best = f;
        }
    }
    if (best.empty() && path.rfind("tests/", 0) == 0) {
        const size_t slash = path.find('/', 6);
        return slash == std::string::npos ? path : path.substr(0, slash);
    }
    return best;
}

const Layer* layerOf(const std::string& folder) {
    for (const Layer& l : layers()) {
        if (folder == l.folder) {
            return &l;
        }
    }
    return nullptr;
}

bool mayName(const std::string& from, const std::string& to) {
    if (from == to) {
        return true;
    }
    const Layer* l = layerOf(from);
    if (l == nullptr) {
        return false;
    }
    for (const std::string& m : l->mayName) {
        if (m == to || (m == "*" && layerOf(to) != nullptr)) {
            return true;
        }
    }
    return false;
}

std::string allowedText(const std::string& from) {
    const Layer* l = layerOf(from);
    std::string out;
    for (const std::string& m : l ? l->mayName : std::vector<std::string>{}) {
        out += (out.empty() ? "" : ", ") + m;
    }
    return out.empty() ? "nothing" : out;
}

bool isSource(const fs::path& p) {
    const std::string e = p.extension().string();
    return e == ".h" || e == ".hpp" || e == ".cpp" || e == ".cc" || e == ".c";
}

bool excluded(const fs::path& p) {
    const std::string rel = treePath(p);
    const std::string top = rel.substr(0, rel.find('/'));
    return kNotProduct.count(top) != 0 || top.rfind("build", 0) == 0 ||
           (!top.empty() && top[0] == '.');
}

// Every product source file, and every product CMakeLists.txt.
void productFiles(std::vector<fs::path>& sources, std::vector<fs::path>& cmakeFiles) {
    for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::end(it); ++it) {
        const fs::path p = it->path();
        if (it->is_directory()) {
            if (excluded(p)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (fs::relative(p, kRoot).has_parent_path() == false) {
            continue;  // the top folder's own files
        }
        if (isSource(p)) {
            sources.push_back(p);
        } else if (p.filename() == "CMakeLists.txt") {
            cmakeFiles.push_back(p);
        }
    }
    std::sort(sources.begin(), sources.end());
    std::sort(cmakeFiles.begin(), cmakeFiles.end());
}

std::vector<std::string> readLines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A CMake file without comments, as one text with the line number of each character's line.
struct CMakeText {
    std::string text;
    std::vector<int> lineOf;
};

CMakeText readCMake(const fs::path& p) {
    CMakeText c;
    int n = 0;
    for (const std::string& line : readLines(p)) {
        ++n;
        const size_t hash = line.find('#');
        const std::string code = line.substr(0, hash) + "\n";
        c.text += code;
        c.lineOf.insert(c.lineOf.end(), code.size(), n);
    }
    return c;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

struct Tree {
    std::vector<fs::path> sources;
    std::vector<fs::path> cmakeFiles;
    std::map<std::string, std::string> targetFolder;  // every target of the tree -> its folder
    std::set<std::pair<std::string, std::string>> linkEdges;  // folder -> folder, by link lines
    std::vector<std::string> failures;

    Tree() {
        productFiles(sources, cmakeFiles);
        // The targets the tests define too (tools link the GUI tests' fixtures).
        std::vector<fs::path> all = cmakeFiles;
        if (fs::exists(kRoot / "tests")) {
            for (auto it = fs::recursive_directory_iterator(kRoot / "tests"); it != fs::end(it);
                 ++it) {
                if (it->path().filename() == "CMakeLists.txt") {
                    all.push_back(it->path());
                }
            }
        }
        static const std::regex defines(R"((add_library|add_executable)\s*\(\s*([A-Za-z0-9_]+))");
        for (const fs::path& p : all) {
            const CMakeText c = readCMake(p);
            for (std::sregex_iterator m(c.text.begin(), c.text.end(), defines), e; m != e; ++m) {
                targetFolder[(*m)[2]] = folderOf(treePath(p.parent_path()));
            }
        }
        readLinks();
        readIncludes();
    }

    void readLinks() {
        static const std::regex links(R"(target_link_libraries\s*\(([^)]*)\))");
        for (const fs::path& p : cmakeFiles) {
            const std::string from = folderOf(treePath(p.parent_path()));
            const CMakeText c = readCMake(p);
            for (std::sregex_iterator m(c.text.begin(), c.text.end(), links), e; m != e; ++m) {
                const int line = c.lineOf[size_t(m->position(0))];
                const std::vector<std::string> w = words((*m)[1]);
                for (size_t i = 1; i < w.size(); ++i) {
                    const auto t = targetFolder.find(w[i]);
                    if (t == targetFolder.end()) {
                        continue;  // a system library, a keyword or an imported target
                    }
                    linkEdges.insert({from, t->second});
                    if (!mayName(from, t->second)) {
                        failures.push_back(treePath(p) + ":" + std::to_string(line) + ": " + w[0] +
                                           " links " + w[i] + " (" + t->second + "), but " + from +
                                           " may name only: " + allowedText(from));
                    }
                }
            }
        }
    }

    void readIncludes() {
        static const std::regex quoted(R"(^\s*#\s*include\s+"([^"]+)\")");
        static const std::regex qtHeader(R"(^\s*#\s*include\s+<(Q[A-Za-z]*|Qt[A-Za-z]*/)[^>]*>)");
        for (const fs::path& p : sources) {
            const std::string file = treePath(p);
            const std::string dir = treePath(p.parent_path());
            const std::string from = folderOf(file);
            const Layer* layer = layerOf(from);
            if (layer == nullptr) {
                failures.push_back(file + ": the folder " + dir +
                                   " is in no layer of tests/layering/layering_test.cpp");
                continue;
            }
            int n = 0;
            for (const std::string& line : readLines(p)) {
                ++n;
                const std::string where = file + ":" + std::to_string(n) + ": ";
                std::smatch m;
                if (!layer->qt && std::regex_search(line, m, qtHeader)) {
                    failures.push_back(where + "includes a Qt header, but " + from + " has no Qt");
                }
                if (!std::regex_search(line, m, quoted)) {
                    continue;
                }
                const std::string name = m[1];
                if (name.find('/') == std::string::npos) {
                    if (!fs::exists(p.parent_path() / name)) {
                        failures.push_back(where + "includes \"" + name +
                                           "\", which is not in its own folder: a header of "
                                           "another folder is named from the top folder");
                    }
                    continue;
                }
                if (!fs::exists(kRoot / name)) {
                    failures.push_back(where + "includes \"" + name +
                                       "\", which is no file of the tree");
                    continue;
                }
                const std::string to = folderOf(name);
                if (to == from) {
                    continue;
                }
                if (!mayName(from, to)) {
                    failures.push_back(where + "includes \"" + name + "\" (" + to + "), but " +
                                       from + " may name only: " + allowedText(from));
                } else if (linkEdges.count({from, to}) == 0) {
                    failures.push_back(where + "includes \"" + name + "\" (" + to +
                                       "), but no link line of " + from + " names a target of " +
                                       to);
                }
            }
        }
    }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += l + "\n";
    }
    return out;
}

TEST(Layering, EveryIncludeAndLinkIsAnAllowedEdge) {
    const Tree tree;
    ASSERT_GT(tree.sources.size(), 0u) << "no product files under " << kRoot;
    EXPECT_TRUE(tree.failures.empty()) << joined(tree.failures);
}

TEST(Layering, TheTableItselfPointsDownOnly) {
    // Each folder names only folders listed before it, so the folders form no cycle.
    std::set<std::string> below;
    for (const Layer& l : layers()) {
        for (const std::string& m : l.mayName) {
            if (m == "*" || m.rfind("tests/", 0) == 0) {
                continue;
            }
            EXPECT_TRUE(below.count(m) != 0) << l.folder << " names " << m << ", not below it";
        }
        below.insert(l.folder);
    }
}

// The checks find what they are there to find, on a made-up tree: an include and a link from
// ui/ up to app/, a bare include of another folder's header, a Qt include in link/, and an
// include of link/ from ui/ without a link line.
TEST(Layering, AMadeUpTreeWithUpwardEdgesFails) {
    const fs::path tree = fs::temp_directory_path() / ("layering." + std::to_string(getpid()));
    fs::remove_all(tree);
    const auto write = [&tree](const std::string& name, const std::string& text) {
        fs::create_directories((tree / name).parent_path());
        std::ofstream(tree / name) << text;
    };
    write("app/CMakeLists.txt", "add_library(app a.cpp)\ntarget_link_libraries(app PRIVATE ui)\n");
    write("app/a.h", "#pragma once\n");
    write("app/a.cpp", "#include \"a.h\"\n#include \"ui/u.h\"\n");
    write("ui/CMakeLists.txt",
          "add_library(ui u.cpp)\n\ntarget_link_libraries(ui\n  PRIVATE app)\n");
    write("ui/u.h", "#pragma once\n#include \"link/l.h\"\n");
    write("ui/u.cpp", "#include \"u.h\"\n#include \"app/a.h\"\n#include \"l.h\"\n");
    write("link/CMakeLists.txt", "add_library(link l.cpp)\n");
    write("link/l.h", "#pragma once\n#include <QString>\n");
    write("link/l.cpp", "#include \"l.h\"\n");

    const fs::path saved = kRoot;
    kRoot = tree;
    const Tree checked;
    kRoot = saved;
    fs::remove_all(tree);

    const std::string found = joined(checked.failures);
    const char* expected[] = {
        "ui/CMakeLists.txt:3: ui links app (app), but ui may name only: link",
        "ui/u.cpp:2: includes \"app/a.h\" (app), but ui may name only: link",
        "ui/u.cpp:3: includes \"l.h\", which is not in its own folder",
        "ui/u.h:2: includes \"link/l.h\" (link), but no link line of ui names a target of link",
        "link/l.h:2: includes a Qt header, but link has no Qt",
    };
    for (const char* e : expected) {
        EXPECT_NE(found.find(e), std::string::npos) << "missing: " << e << "\nfound:\n" << found;
    }
    EXPECT_EQ(checked.failures.size(), std::size(expected)) << found;
}

}  // namespace
