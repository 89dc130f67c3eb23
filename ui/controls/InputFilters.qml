pragma Singleton
import QtQml

// Filters for AppTextField.inputFilters: each takes the edited text and returns what is kept.
QtObject {
    function digitsOnly(text) {
        return text.replace(/[^0-9]/g, "");
    }
    function maxLength(length) {
        return text => text.length > length ? text.substring(0, length) : text;
    }
    function singleLine(text) {
        return text.replace(/[\r\n]/g, "");
    }
}
