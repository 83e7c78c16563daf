#pragma once
// Misuse of the label engine is reported by these exceptions; their texts are part of the
// engine's interface.

#include <exception>

namespace lbl {

namespace LabelException {

class FeatureExists : public std::exception
{
public:
    const char* what() const noexcept override { return "Features IDs must be unique within a layer"; }
};

class LayerExists : public std::exception
{
public:
    const char* what() const noexcept override { return "Layers names must be unique"; }
};

} // namespace LabelException

namespace InternalException {

class Empty : public std::exception
{
public:
    const char* what() const noexcept override { return "This set is empty..."; }
};

class Full : public std::exception
{
public:
    const char* what() const noexcept override { return "This set is full..."; }
};

class UnknownGeometry : public std::exception
{
public:
    const char* what() const noexcept override { return "Geometry Type is unknow"; }
};

} // namespace InternalException

} // namespace lbl
