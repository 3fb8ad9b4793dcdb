/*
 * Compile-time constants for the product's identity and its window's label, title, size and
 * minimum size; being inline, each has one definition across all including sources.
 */
#pragma once

namespace lumo::core {

inline constexpr const char* kProductName = "Lumo Launcher";
inline constexpr const char* kVersion = "0.1.1";
inline constexpr const char* kBundleId = "net.kitehollow.lumo-launcher";
inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "Pogo: Lumo Quest Launcher";
inline constexpr int kWindowWidth = 1040;
inline constexpr int kWindowHeight = 700;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 600;

}  // namespace lumo::core
