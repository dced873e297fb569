// calibdump: loads a calibration library as the camera framework does, lets
// it decode an EEPROM image file into a fresh record and prints the record.
//
//   calibdump LIBRARY IMAGE
//
// LIBRARY is the path of libcalibfmt_lc898123.so or libcalibfmt_g802l.so.
// The libraries' own log lines go to the Android log (stderr here); their
// verbosity comes from the properties "persist.camera.global.debug" and
// "persist.camera.sensor.debug" (see platform/android/properties.h).
#ifndef TOOLS_CALIBDUMP_CALIBDUMP_H_
#define TOOLS_CALIBDUMP_CALIBDUMP_H_

#include <ostream>
#include <string>
#include <vector>

namespace calibdump {

// Runs the tool on `args` (without the program name), writing the record to
// `out` and complaints to `err`. Returns the exit status: 0 when the library
// accepted the image, 1 when it refused it, 2 on a usage or loading error.
int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err);

}  // namespace calibdump

#endif  // TOOLS_CALIBDUMP_CALIBDUMP_H_
