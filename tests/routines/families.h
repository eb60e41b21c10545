// The routine families of the checker; main.cpp registers them with their routine sets.
#pragma once

#include "checker.h"

// Generated ARM routines against C++ references.
void CheckCodeGenArm(RoutineCheck* check);
// Generated Wireless MMX routines against C++ references.
void CheckCodeGenIwmmxt(RoutineCheck* check);
// Random generated routines, scheduled against built in order.
void CheckCodeGenScheduleArm(RoutineCheck* check);
void CheckCodeGenScheduleIwmmxt(RoutineCheck* check);
// The PCM converter's generated frame loop against its portable loop.
void CheckConverter(RoutineCheck* check);
// The AAC filter bank set the CPU flags select against the portable set of its rounding.
void CheckAacFilterbank(RoutineCheck* check);
