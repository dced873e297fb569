/*
 * Decodes an EEPROM calibration image with a dynamically loaded library and prints the result as
 * text. Run reads the image file, loads the library, fetches its entry table through the known
 * open function names, then calls format_calibration_data and get_calibration_items on one
 * EepromControl record that points at the image bytes. The PrintRecord helpers write every section
 * of that record, lens shading and PDAF maps as row-major grids. Errors in arguments, file or
 * library give status 2; a decoded record with is_wbc zero gives 1.
 */
#include "tools/calibdump/calibdump.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "camera/calibration/common/calibration_records.h"

namespace calibdump {
namespace {

// The open functions of the libraries this tool knows.
constexpr const char* kOpenFunctions[] = {
    "onsemi_lc898123f40xc_eeprom_open_lib",
    "primax_g802l_eeprom_open_lib",
};

// Lets the unique_ptr in Run close the library on every return; the deleter is not called for a
// null handle.
struct Closer {
  void operator()(void* handle) const { dlclose(handle); }
};

std::string Format(const char* format, double value) {
  char text[64];
  snprintf(text, sizeof(text), format, value);
  return text;
}

// The mesh is row-major, so row 1, column 0 is element kMeshColumns.
void PrintMesh(const char* name, const float* mesh, std::ostream& out) {
  using calibration::kMeshColumns;
  using calibration::kMeshRows;
  for (int row = 0; row < kMeshRows; ++row) {
    out << "lsc " << name << " row " << row << ":";
    for (int column = 0; column < kMeshColumns; ++column) {
      out << " " << mesh[row * kMeshColumns + column];
    }
    out << "\n";
  }
}

template <typename T>
void PrintRow(const char* label, const T* values, int count,
              std::ostream& out) {
  out << label << ":";
  for (int i = 0; i < count; ++i) out << " " << values[i];
  out << "\n";
}

void PrintRecord(const EepromControl& r, std::ostream& out) {
  out << "is_wbc " << r.is_wbc << " is_afc " << r.is_afc << " is_lsc "
      << r.is_lsc << " is_dpc " << r.is_dpc << " is_insensor " << r.is_insensor
      << " is_ois " << r.is_ois << "\n";
  // Format prints six decimals with %f instead of the stream's default precision; snprintf
  // truncates past 63 characters.
  out << "awb_gr_over_gb " << Format("%f", r.awb_gr_over_gb) << "\n";
  for (int i = 0; i < calibration::kLightIndexCount; ++i) {
    out << "awb light " << i << ": r_over_gr "
        << Format("%f", r.awb_r_over_gr[i]) << " b_over_gr "
        << Format("%f", r.awb_b_over_gr[i]) << "\n";
  }
  out << "af macro_dac " << r.macro_dac << " infinity_dac " << r.infinity_dac
      << " starting_code " << r.af_starting_code << "\n";
  // Only the first lens shading copy is printed.
  const LensShadingCopy& lsc = r.lens_shading[0];
  out << "lsc entries " << lsc.mesh_entries << "\n";
  PrintMesh("R", lsc.r_gain, out);
  PrintMesh("Gr", lsc.gr_gain, out);
  PrintMesh("Gb", lsc.gb_gain, out);
  PrintMesh("B", lsc.b_gain, out);
  out << "pdaf version " << r.pdaf_version << " map " << r.pdaf_map_width << "x"
      << r.pdaf_map_height << "\n";
  for (int row = 0; row < calibration::kMeshRows; ++row) {
    std::string label = "pdaf left row " + std::to_string(row);
    PrintRow(label.c_str(), r.left_gain_map + row * calibration::kMeshColumns,
             calibration::kMeshColumns, out);
  }
  for (int row = 0; row < calibration::kMeshRows; ++row) {
    std::string label = "pdaf right row " + std::to_string(row);
    PrintRow(label.c_str(), r.right_gain_map + row * calibration::kMeshColumns,
             calibration::kMeshColumns, out);
  }
  out << "dcc version " << r.dcc_version << " q_factor " << r.dcc_q_factor
      << " map " << r.dcc_map_width << "x" << r.dcc_map_height << "\n";
  PrintRow("dcc values", r.dcc_values, calibration::kDccValueCount, out);
  // strnlen keeps the string inside the array even when module_info fills it with no terminating
  // NUL.
  std::string info(r.module_info,
                   strnlen(r.module_info, sizeof(r.module_info)));
  out << "module_info \"" << info << "\"\n";
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err) {
  if (args.size() != 2) {
    err << "usage: calibdump LIBRARY IMAGE\n";
    return 2;
  }
  std::ifstream file(args[1], std::ios::binary);
  if (!file) {
    err << "calibdump: cannot read " << args[1] << "\n";
    return 2;
  }
  // The extra parentheses keep this a variable definition rather than a function declaration; the
  // whole file is read into memory.
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());

  std::unique_ptr<void, Closer> library(
      dlopen(args[0].c_str(), RTLD_NOW | RTLD_LOCAL));
  if (library == nullptr) {
    err << "calibdump: " << dlerror() << "\n";
    return 2;
  }
  const EepromEntryTable* table = nullptr;
  // The loop does not stop at a match, so if several names resolve, the last one listed supplies
  // the table.
  for (const char* name : kOpenFunctions) {
    auto open_lib =
        reinterpret_cast<EepromEntryTable* (*)()>(dlsym(library.get(), name));
    if (open_lib != nullptr) table = open_lib();
  }
  if (table == nullptr || table->format_calibration_data == nullptr ||
      table->get_calibration_items == nullptr) {
    err << "calibdump: " << args[0] << " is no calibration library\n";
    return 2;
  }

  auto record = std::make_unique<EepromControl>();
  // The record only points at image, which lives until Run returns, past both library calls.
  record->eeprom_image = image.data();
  record->eeprom_size = static_cast<uint32_t>(image.size());
  // Formatting runs before the items are extracted from the same record.
  table->format_calibration_data(record.get());
  table->get_calibration_items(record.get());
  out << "image " << args[1] << " (" << image.size() << " bytes)\n";
  PrintRecord(*record, out);
  // The record is printed even when is_wbc is zero, but the status still reports it as 1.
  return record->is_wbc != 0 ? 0 : 1;
}

}  // namespace calibdump
