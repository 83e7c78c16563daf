#pragma once
// Stand-in for the bill-of-quantities calculator: only the class-wide model pointer that
// start-up sets before QML is loaded.

class EdiModel;

class CalcComputo
{
public:
    static EdiModel* model;
};
