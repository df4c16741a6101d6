"""The module as Python sees it: its functions, the call bridge and its errors."""
import importlib
import sys

import pytest

import velmor


def test_workspace_name_and_module_shape():
    assert velmor.workspace_name() == "velmor"
    assert velmor.__all__[0] == "workspace_name"
    assert all(callable(getattr(velmor, name)) for name in velmor.__all__)
    assert velmor.workspace_name.__module__ == "velmor"
    assert velmor.workspace_name.__text_signature__ == "()"
    assert velmor.workspace_name.__doc__ is None


def test_no_argument_function_refuses_arguments():
    with pytest.raises(TypeError):
        velmor.workspace_name(1)
    with pytest.raises(TypeError):
        velmor.workspace_name(x=1)


def test_reimport_returns_the_same_module():
    first = sys.modules.pop("velmor")
    try:
        again = importlib.import_module("velmor")
        assert again is first
        assert again.__all__ == first.__all__
    finally:
        sys.modules["velmor"] = first


def test_conversion_type_error_names_the_parameter_and_keeps_its_cause():
    with pytest.raises(TypeError) as info:
        velmor.resolve_urls_json({"model": "hrrr"}, "20240101", 12, 6)
    assert str(info.value).startswith("argument 'model': ")
    assert isinstance(info.value.__cause__, TypeError)


def test_nul_inside_names_and_messages_is_kept_whole():
    # A keyword name is compared whole: "product\0x" is no "product".
    with pytest.raises(TypeError) as info:
        velmor.resolve_urls_json("hrrr", "20240101", 12, 6, **{"product\x00x": "sfc"})
    assert str(info.value) == "resolve_urls_json() got an unexpected keyword argument 'product\x00x'"

    class Hour:
        def __index__(self):
            raise TypeError("not\x00an hour")

    with pytest.raises(TypeError) as info:
        velmor.resolve_urls_json("hrrr", "20240101", Hour(), 6)
    assert str(info.value) == "argument 'hour': not\x00an hour"
    assert str(info.value.__cause__) == "not\x00an hour"


def test_catalogue_functions_registered_in_order():
    assert velmor.__all__[:3] == ["workspace_name", "list_models_json", "resolve_urls_json"]
    assert velmor.resolve_urls_json.__text_signature__ == "(model, date, hour, forecast_hour, product=None)"
