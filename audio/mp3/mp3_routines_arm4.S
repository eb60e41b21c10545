// The ARMv4 MPEG audio routine set.
#define MP3_ARM_SET(name) name##Arm4
#define MP3_ARM_V6 0
#include "audio/mp3/mp3_routines_arm.inc"
