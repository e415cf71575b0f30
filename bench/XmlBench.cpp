// Binds a generated Config.xml of 200,000 properties and compares the binder's throughput
// with a raw Expat parse of the same bytes with empty handlers, in one run. Also reports
// the binder's peak memory against the size of the bound data.
// Targets: binder >= 50% of raw Expat throughput; peak memory <= 3x the bound data.
#include <expat.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "xml/GXDocumentLists.h"
#include "xml/GenericXmlParser.h"

namespace {

// Each generated line is 96 bytes (the index is always six digits below 200,000), so the document
// is about 19.2 MB.
constexpr int kProperties = 200000;
// Each side is timed this many times and only its fastest round counts.
constexpr int kRounds = 3;

std::string MakeDocument() {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Configuration>\r\n";
  char line[256];
  for (int i = 0; i < kProperties; ++i) {
    snprintf(line, sizeof line,
             "  <Property Key=\"StationProperty%06d\">value %06d of the station, with some text</Property>\r\n", i, i);
    doc += line;
  }
  doc += "</Configuration>\r\n";
  return doc;
}

// On Linux ru_maxrss is the process's peak resident size in KiB; it never falls, so two readings
// subtracted give how far the peak grew between them.
long PeakKb() {
  rusage u = {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  const std::string doc = MakeDocument();
  const double mb = doc.size() / 1e6;
  // Read after the document is built, so its 19 MB is not charged to the binder.
  const long baseKb = PeakKb();

  double binder = 1e9;
  long boundBytes = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    GX_PARSER* parser = nullptr;
    void* whole = nullptr;
    int32_t rc = InitGXParserAndParseFile(&parser, GX_SOURCE_TEXT, doc.c_str(), g_gxConfigDesc, &whole);
    double s = Seconds(t0);
    if (rc != 0 || static_cast<GX_CONFIG_DOC*>(whole)->arrProperty.nCount != kProperties) {
      fprintf(stderr, "bind failed: %X\n", static_cast<unsigned>(rc));
      return 1;
    }
    // The bound size counts only the property items' fixed part, not any text they point to.
    boundBytes = static_cast<long>(kProperties * sizeof(GX_CONFIG_PROPERTY_ITEM));
    (void)GenericXmlParser_Release(&parser);
    if (s < binder) binder = s;
  }
  // Taken before the Expat rounds, so only the binder's growth is counted.
  const long peakKb = PeakKb() - baseKb;

  double raw = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    // Empty handlers keep the raw side to tokenizing and callback dispatch, with the same
    // namespace triplet reporting switched on.
    XML_Parser p = XML_ParserCreateNS("UTF-8", '|');
    XML_SetReturnNSTriplet(p, XML_TRUE);
    XML_SetElementHandler(p, NoStart, NoEnd);
    XML_SetCharacterDataHandler(p, NoText);
    XML_Status st = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
    XML_ParserFree(p);
    double s = Seconds(t0);
    if (st != XML_STATUS_OK) {
      fprintf(stderr, "raw parse failed\n");
      return 1;
    }
    if (s < raw) raw = s;
  }

  // Binder throughput over Expat throughput equals raw time over binder time; raw 0.10 s against
  // binder 0.25 s gives 40%.
  const double ratio = raw / binder;
  // For example, a 12 MiB peak against 4 MiB bound gives 3.00x, still on target.
  const double memRatio = (peakKb * 1024.0) / boundBytes;
  printf("document: %d properties, %.1f MB\n", kProperties, mb);
  printf("raw Expat: %.1f MB/s\n", mb / raw);
  printf("binder:    %.1f MB/s\n", mb / binder);
  printf("ratio:     %.0f%% of raw Expat (target >= 50%%) %s\n", ratio * 100, ratio >= 0.5 ? "OK" : "BELOW TARGET");
  printf("memory:    peak %.1f MB for %.1f MB bound, %.2fx (target <= 3x) %s\n", peakKb / 1024.0,
         boundBytes / 1048576.0, memRatio, memRatio <= 3 ? "OK" : "ABOVE TARGET");
  // Missing a target only prints it; status 1 comes only from a failed bind or parse.
  return 0;
}
